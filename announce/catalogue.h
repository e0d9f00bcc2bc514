#pragma once
// What the host lists for the plug-in: its name, its commands and its tags (1-based indices),
// published from the table of words in words.h.

#include <optional>
#include <string>
#include <string_view>

namespace zorvan_announce {

struct PublishedEntry {
    std::u16string name;
    std::u16string value;
};

inline constexpr std::u16string_view kPluginName = u"Zorvan Now Playing";

long PublishedCommandCount();
long PublishedTagCount();
// nullopt for an index outside 1..count.
std::optional<PublishedEntry> PublishedCommand(long index);
std::optional<PublishedEntry> PublishedTag(long index);

} // namespace zorvan_announce
