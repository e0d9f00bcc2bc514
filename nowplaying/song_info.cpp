/*
 * Fills the calling thread's PluginState with the artist and title found in the player's window
 * title; ArtistAndTitle joins the two for display.
 */
#include "nowplaying/song_info.h"

#include "core/plugin_state.h"
#include "core/show_message.h"
#include "core/system_calls.h"
#include "nowplaying/window_title.h"

namespace zorvan_nowplaying {

void GetSongInfo() {
    zorvan_core::PluginState& state = zorvan_core::State();
    std::optional<SongTitle> song;
    if (std::optional<std::u16string> text = zorvan_sys::ReadPlayerWindowText())
        song = SplitWindowTitle(*text);
    // Without a song the earlier artist and title stay as they were, and LookupFailed alone
    // records that they are not current.
    if (!song) {
        zorvan_core::ShowMessage(kPlayerMessage);
        state.LookupFailed = true;
        return;
    }
    state.Artist = std::move(song->artist);
    state.Title = std::move(song->title);
    state.LookupFailed = false;
}

std::u16string ArtistAndTitle(const zorvan_core::PluginState& state) {
    return state.Artist + u" - " + state.Title;
}

} // namespace zorvan_nowplaying
