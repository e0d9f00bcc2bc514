#include "tags.h"

#include "../nowplaying/song_info.h"
#include "../plugin/plugin_state.h"
#include "text_match.h"

namespace zorvan_announce {

namespace {
enum class TagText { Song, Artist, Title };

struct Tag {
    std::u16string_view word;
    TagText text;
};

constexpr Tag kTags[] = {
    {u"(!XZVS)", TagText::Song},
    {u"(!XZVA)", TagText::Artist},
    {u"(!XZVT)", TagText::Title},
};
} // namespace

std::optional<std::u16string> ExpandTag(std::u16string_view tag) {
    for (const Tag& candidate : kTags) {
        if (!MatchesWord(tag, candidate.word)) continue;
        zorvan_nowplaying::GetSongInfo();
        const zorvan_plugin::PluginState& state = zorvan_plugin::State();
        if (state.LookupFailed) return u"N/A";
        switch (candidate.text) {
        case TagText::Song:
            return state.Artist + std::u16string(kSongSeparator) + state.Title;
        case TagText::Artist:
            return state.Artist;
        case TagText::Title:
            return state.Title;
        }
    }
    return std::nullopt;
}

} // namespace zorvan_announce
