#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvan_announce {

// The text a message tag of words.h stands for, read from the player now: the song, its artist
// or its title, "N/A" when no song can be read. nullopt when the text is none of the tags (then
// the player is not looked at).
std::optional<std::u16string> ExpandTag(std::u16string_view tag);

} // namespace zorvan_announce
