/*
 * Expands a message tag by matching it against the tag table, then refreshing the shared plug-in
 * state and picking the field for the tag's kind.
 */
#include "announce/tags.h"

#include "announce/text_match.h"
#include "announce/words.h"
#include "core/plugin_state.h"
#include "nowplaying/song_info.h"

namespace zorvan_announce {

std::optional<std::u16string> ExpandTag(std::u16string_view tag) {
    for (const TagWord& candidate : kTagWords) {
        if (!MatchesWord(tag, candidate.tag)) continue;
        zorvan_nowplaying::GetSongInfo();
        const zorvan_core::PluginState& state = zorvan_core::State();
        // Checked before any field is read, so all three tags give the same answer after a failed
        // lookup.
        if (state.LookupFailed) return u"N/A";
        switch (candidate.kind) {
        case TagKind::Song:
            return zorvan_nowplaying::ArtistAndTitle(state);
        case TagKind::Artist:
            return state.Artist;
        case TagKind::Title:
            return state.Title;
        }
    }
    return std::nullopt;
}

} // namespace zorvan_announce
