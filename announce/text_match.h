#pragma once

#include <string_view>

namespace zorvan_announce {

// Whole-string, letter-case-ignoring comparison of what was typed with prefix + word.
bool MatchesWord(std::u16string_view typed, std::u16string_view word,
                 std::u16string_view prefix = {});

} // namespace zorvan_announce
