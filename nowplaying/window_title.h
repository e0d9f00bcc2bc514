#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvan_nowplaying {

struct SongTitle {
    std::u16string artist;
    std::u16string title;
};

// Splits the player's window text "Artist - [Album] Title   [Player]" into artist and title.
// nullopt when the text is empty or no "] " stands where the title should start.
std::optional<SongTitle> SplitWindowTitle(std::u16string_view text);

} // namespace zorvan_nowplaying
