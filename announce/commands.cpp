/*
 * Answers typed chat commands by finding the command's row in the word table and running the
 * handler for its kind. The announcing handlers call GetSongInfo first and then read the shared
 * plug-in state, so the state must not be read before that call. A failed lookup still counts as
 * handled and answers with an empty text.
 */
#include "announce/commands.h"

#include <new>
#include <stdexcept>

#include "announce/catalogue.h"
#include "announce/custom_text_store.h"
#include "announce/text_match.h"
#include "announce/words.h"
#include "core/plugin_state.h"
#include "core/show_message.h"
#include "core/system_calls.h"
#include "nowplaying/song_info.h"
#include "zorvan_version.h"

namespace zorvan_announce {

namespace {

CommandReply AnnounceSong() {
    zorvan_nowplaying::GetSongInfo();
    const zorvan_core::PluginState& state = zorvan_core::State();
    if (state.LookupFailed) return {true, u""};
    return {true, zorvan_nowplaying::ArtistAndTitle(state)};
}

CommandReply SetCustomText(std::u16string_view argument) {
    if (argument.empty())
        zorvan_core::ShowMessage(kNoCustomTextMessage);
    else
        SaveCustomText(argument);
    return {true, u""};
}

CommandReply AnnounceWithCustomText() {
    try {
        // Loaded before the song lookup, so a text that cannot be read ends the command without
        // looking at the player.
        const std::u16string templ = LoadCustomText();
        zorvan_nowplaying::GetSongInfo();
        const zorvan_core::PluginState& state = zorvan_core::State();
        if (state.LookupFailed) return {true, u""};
        return {true, ExpandTemplate(templ, state.Artist, state.Title)};
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so without this earlier handler running out of
        // memory would be reported as an unreachable text.
        throw;
    } catch (const std::exception&) {
        zorvan_core::ShowMessage(kUnreachableMessage);
        return {true, u""};
    }
}

CommandReply Run(CommandKind kind, std::u16string_view argument) {
    switch (kind) {
    case CommandKind::AnnounceSong:
        return AnnounceSong();
    case CommandKind::SetCustomText:
        return SetCustomText(argument);
    case CommandKind::AnnounceWithCustomText:
        return AnnounceWithCustomText();
    case CommandKind::Advertise:
        return {false, Advertisement()};
    }
    return {};
}

} // namespace

std::u16string Advertisement() {
    return u"I'm using " + std::u16string(kPluginName) +
           u" V" ZORVAN_VERSION_SHORT u" by Dovik https://zorvan.varnock.net/nowplaying";
}

CommandReply RunCommand(std::u16string_view command, std::u16string_view argument) {
    const std::u16string typed = zorvan_sys::ToLower(command);
    // Whole strings are compared, so "/xzvsettext" (11 characters) is not taken by the earlier
    // "xzvs" entry, which needs 5.
    for (const CommandWord& candidate : kCommandWords)
        if (MatchesWord(typed, candidate.word, kCommandPrefix))
            return Run(candidate.kind, argument);
    return {};
}

} // namespace zorvan_announce
