/*
 * Serves the published commands and tags from two constant tables through one bounds-checked
 * lookup, so the returned pointers stay valid while the module is loaded.
 */
#include "catalogue.h"

#include <iterator>

namespace zorvan_plugin {

namespace {
constexpr PublishedEntry kCommands[] = {
    {u"Announce Current Song", u"xzvs"},
    {u"Set Custom Announce Text",
     u"xzvsettext <custom text with %Artist representing artist and %Title representing title>"},
    {u"Announce Song with Custom Text", u"xzvc"},
    {u"Advertise Plugin", u"xzvad"},
};

constexpr PublishedEntry kTags[] = {
    {u"Current Song", u"(!XZVS)"},
    {u"Current Artist", u"(!XZVA)"},
    {u"Current Song Title", u"(!XZVT)"},
};

// N comes from the table itself, so adding a row extends the valid range.
template <std::size_t N>
const PublishedEntry* Entry(const PublishedEntry (&table)[N], long index) {
    // With three tags, index 3 gives table[2], while 0, 4 and negative values give nullptr.
    return index >= 1 && index <= static_cast<long>(N) ? &table[index - 1] : nullptr;
}
} // namespace

long PublishedCommandCount() { return static_cast<long>(std::size(kCommands)); }
long PublishedTagCount() { return static_cast<long>(std::size(kTags)); }
const PublishedEntry* PublishedCommand(long index) { return Entry(kCommands, index); }
const PublishedEntry* PublishedTag(long index) { return Entry(kTags, index); }

} // namespace zorvan_plugin
