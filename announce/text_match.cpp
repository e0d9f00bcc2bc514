#include "announce/text_match.h"

#include "core/system_calls.h"

namespace zorvan_announce {

bool MatchesWord(std::u16string_view typed, std::u16string_view word, std::u16string_view prefix) {
    // Locale-aware comparison ignores characters without weight (NUL, soft hyphen, zero-width
    // marks); a tag or command with such characters inside is a different word.
    return typed.size() == prefix.size() + word.size() &&
           typed.substr(0, prefix.size()) == prefix &&
           zorvan_sys::EqualsIgnoringCase(typed.substr(prefix.size()), word);
}

} // namespace zorvan_announce
