#pragma once
// The words the user types: each command and tag stands here once. The catalogue publishes this
// table, and the command and tag matchers read it.

#include <string_view>

namespace zorvan_announce {

enum class CommandKind { AnnounceSong, SetCustomText, AnnounceWithCustomText, Advertise };
enum class TagKind { Song, Artist, Title };

struct CommandWord {
    std::u16string_view word;        // as published, without the slash the user types
    std::u16string_view description; // what the host lists it as
    std::u16string_view usage;       // the argument hint published after the word, or empty
    CommandKind kind;
};

struct TagWord {
    std::u16string_view tag;
    std::u16string_view description;
    TagKind kind;
};

inline constexpr std::u16string_view kCommandPrefix = u"/";

// In the order the host lists them and the matchers try them.
inline constexpr CommandWord kCommandWords[] = {
    {u"xzvs", u"Announce Current Song", u"", CommandKind::AnnounceSong},
    {u"xzvsettext", u"Set Custom Announce Text",
     u"<custom text with %Artist representing artist and %Title representing title>",
     CommandKind::SetCustomText},
    {u"xzvc", u"Announce Song with Custom Text", u"", CommandKind::AnnounceWithCustomText},
    {u"xzvad", u"Advertise Plugin", u"", CommandKind::Advertise},
};

inline constexpr TagWord kTagWords[] = {
    {u"(!XZVS)", u"Current Song", TagKind::Song},
    {u"(!XZVA)", u"Current Artist", TagKind::Artist},
    {u"(!XZVT)", u"Current Song Title", TagKind::Title},
};

} // namespace zorvan_announce
