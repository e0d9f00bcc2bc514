#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvan_announce {

// The text a message tag stands for, read from the player now: "(!XZVS)" artist - title,
// "(!XZVA)" artist, "(!XZVT)" title, "N/A" when no song can be read. nullopt when the text is not
// one of the tags (then the player is not looked at).
std::optional<std::u16string> ExpandTag(std::u16string_view tag);

} // namespace zorvan_announce
