/*
 * Turns the word tables into the name and value pairs the host lists, checking each 1-based index
 * against its table before reading it.
 */
#include "announce/catalogue.h"

#include <iterator>

#include "announce/words.h"

namespace zorvan_announce {

namespace {
template <class Table>
bool InRange(const Table& table, long index) {
    // The size is cast to long so the comparison stays signed and a negative index is rejected.
    return index >= 1 && index <= static_cast<long>(std::size(table));
}
} // namespace

long PublishedCommandCount() { return static_cast<long>(std::size(kCommandWords)); }
long PublishedTagCount() { return static_cast<long>(std::size(kTagWords)); }

std::optional<PublishedEntry> PublishedCommand(long index) {
    if (!InRange(kCommandWords, index)) return std::nullopt;
    const CommandWord& command = kCommandWords[index - 1];
    std::u16string value(command.word);
    // Index 2 gives "xzvsettext <custom text ...>", index 1 just "xzvs" without a trailing space.
    if (!command.usage.empty()) value.append(u" ").append(command.usage);
    return PublishedEntry{std::u16string(command.description), std::move(value)};
}

std::optional<PublishedEntry> PublishedTag(long index) {
    if (!InRange(kTagWords, index)) return std::nullopt;
    const TagWord& tag = kTagWords[index - 1];
    return PublishedEntry{std::u16string(tag.description), std::u16string(tag.tag)};
}

} // namespace zorvan_announce
