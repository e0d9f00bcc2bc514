#include "text_match.h"

#include "../plugin/system_calls.h"

namespace zorvan_announce {

bool MatchesWord(std::u16string_view typed, std::u16string_view word) {
    // Locale-aware comparison ignores characters without weight (NUL, soft hyphen, zero-width
    // marks); a tag or command with such characters inside is a different word.
    return typed.size() == word.size() && zorvan_sys::EqualsIgnoringCase(typed, word);
}

} // namespace zorvan_announce
