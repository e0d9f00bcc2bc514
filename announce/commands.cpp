#include "commands.h"

#include <new>
#include <stdexcept>

#include "../nowplaying/song_info.h"
#include "../plugin/plugin_state.h"
#include "../plugin/show_message.h"
#include "../plugin/system_calls.h"
#include "custom_text_store.h"
#include "text_match.h"

namespace zorvan_announce {

namespace {

CommandReply AnnounceSong() {
    zorvan_nowplaying::GetSongInfo();
    const zorvan_plugin::PluginState& state = zorvan_plugin::State();
    if (state.LookupFailed) return {true, u""};
    return {true, state.Artist + std::u16string(kSongSeparator) + state.Title};
}

CommandReply SetCustomText(std::u16string_view argument) {
    if (argument.empty())
        zorvan_plugin::ShowMessage(kNoCustomTextMessage);
    else
        SaveCustomText(argument);
    return {true, u""};
}

CommandReply AnnounceWithCustomText() {
    try {
        const std::u16string templ = LoadCustomText();
        zorvan_nowplaying::GetSongInfo();
        const zorvan_plugin::PluginState& state = zorvan_plugin::State();
        if (state.LookupFailed) return {true, u""};
        return {true, ExpandTemplate(templ, state.Artist, state.Title)};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        zorvan_plugin::ShowMessage(kUnreachableMessage);
        return {true, u""};
    }
}

} // namespace

CommandReply RunCommand(std::u16string_view command, std::u16string_view argument) {
    const std::u16string word = zorvan_sys::ToLower(command);
    if (MatchesWord(word, u"/xzvs")) return AnnounceSong();
    if (MatchesWord(word, u"/xzvsettext")) return SetCustomText(argument);
    if (MatchesWord(word, u"/xzvc")) return AnnounceWithCustomText();
    if (MatchesWord(word, u"/xzvad")) return {false, std::u16string(kAdvertisement)};
    return {};
}

} // namespace zorvan_announce
