// Any window text: the split never fails unexpectedly, and what it returns is cut from the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nowplaying/window_title.h"

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    const auto song = zorvan_nowplaying::SplitWindowTitle(text);
    const std::size_t artistEnd = text.find(u" - [");
    if (text.empty() || text.find(u"] ", artistEnd == std::u16string::npos ? 0 : artistEnd) ==
                            std::u16string::npos) {
        Check(!song);
        return 0;
    }
    Check(song.has_value());
    // The artist is the text up to the first " - [", or all of it.
    Check(text.compare(0, song->artist.size(), song->artist) == 0);
    Check(artistEnd == std::u16string::npos ? song->artist == text
                                            : song->artist.size() == artistEnd);
    // The title is the stretch after the first "] " up to "  [", less at most three blanks.
    const std::size_t from =
        text.find(u"] ", artistEnd == std::u16string::npos ? 0 : artistEnd) + 2;
    const std::u16string stretch = text.substr(from, text.find(u"  [", from) - from);
    Check(stretch.compare(0, song->title.size(), song->title) == 0);
    const std::u16string cut = stretch.substr(song->title.size());
    Check(cut.size() <= 3 && cut.find_first_not_of(u' ') == std::u16string::npos);
    Check(cut.size() == 3 || song->title.empty() || song->title.back() != u' ');
    return 0;
}
