#pragma once
// What the host lists for the plug-in: its name, its commands and its tags (1-based indices).

#include <string_view>

namespace zorvan_plugin {

struct PublishedEntry {
    std::u16string_view name;
    std::u16string_view value;
};

inline constexpr std::u16string_view kPluginName = u"Zorvan Now Playing";

long PublishedCommandCount();
long PublishedTagCount();
// nullptr for an index outside 1..count.
const PublishedEntry* PublishedCommand(long index);
const PublishedEntry* PublishedTag(long index);

} // namespace zorvan_plugin
