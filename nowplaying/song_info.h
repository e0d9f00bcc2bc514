#pragma once

#include <string>
#include <string_view>

#include "core/plugin_state.h"

namespace zorvan_nowplaying {

inline constexpr std::u16string_view kPlayerMessage =
    u"Zorvan2000 is either not running or no song is being played";

// Reads the player's window anew and leaves Artist, Title and LookupFailed in the plug-in state.
// A failed lookup shows kPlayerMessage once and sets LookupFailed; Artist and Title then keep
// their previous values. Nothing is thrown for a failed lookup.
void GetSongInfo();

// The song as "/xzvs" and "(!XZVS)" announce it: "Artist - Title".
std::u16string ArtistAndTitle(const zorvan_core::PluginState& state);

} // namespace zorvan_nowplaying
