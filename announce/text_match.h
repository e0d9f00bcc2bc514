#pragma once

#include <string_view>

namespace zorvan_announce {

// Whole-string, letter-case-ignoring comparison for tags and command words.
bool MatchesWord(std::u16string_view typed, std::u16string_view word);

inline constexpr std::u16string_view kSongSeparator = u" - ";

} // namespace zorvan_announce
