#include "song_info.h"

#include "../plugin/plugin_state.h"
#include "../plugin/show_message.h"
#include "../plugin/system_calls.h"
#include "window_title.h"

namespace zorvan_nowplaying {

void GetSongInfo() {
    zorvan_plugin::PluginState& state = zorvan_plugin::State();
    std::optional<SongTitle> song;
    if (std::optional<std::string> text = zorvan_sys::ReadPlayerWindowText())
        song = SplitWindowTitle(zorvan_sys::FromAnsi(*text));
    if (!song) {
        zorvan_plugin::ShowMessage(kPlayerMessage);
        state.LookupFailed = true;
        return;
    }
    state.Artist = std::move(song->artist);
    state.Title = std::move(song->title);
    state.LookupFailed = false;
}

} // namespace zorvan_nowplaying
