/*
 * Finds artist and title by searching for fixed separators from left to right, working on views
 * and copying only into the result.
 */
#include "nowplaying/window_title.h"

namespace zorvan_nowplaying {

namespace {
constexpr std::u16string_view kArtistEnd = u" - [";
constexpr std::u16string_view kTitleStart = u"] ";
constexpr std::u16string_view kTitleEnd = u"  [";
// The player pads the title with blanks before the bracketed part that follows it.
constexpr std::size_t kMaxPadding = 3;
} // namespace

std::optional<SongTitle> SplitWindowTitle(std::u16string_view text) {
    if (text.empty()) return std::nullopt;

    const std::size_t artistEnd = text.find(kArtistEnd);
    // Starting behind the artist separator keeps a "] " inside the artist's name from being taken
    // for the title's start.
    const std::size_t searchFrom =
        artistEnd == std::u16string_view::npos ? 0 : artistEnd + kArtistEnd.size();
    const std::size_t openBracketEnd = text.find(kTitleStart, searchFrom);
    if (openBracketEnd == std::u16string_view::npos) return std::nullopt;

    std::u16string_view title = text.substr(openBracketEnd + kTitleStart.size());
    // In "A - [B] T   [P]" the match begins at the second of the three blanks, leaving "T " for
    // the loop to trim.
    title = title.substr(0, title.find(kTitleEnd));
    for (std::size_t cut = 0; cut < kMaxPadding && !title.empty() && title.back() == u' '; ++cut)
        title.remove_suffix(1);

    return SongTitle{std::u16string(text.substr(0, artistEnd)), std::u16string(title)};
}

} // namespace zorvan_nowplaying
