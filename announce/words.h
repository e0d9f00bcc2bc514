#pragma once
// The words the user types and reads: each command and tag stands here once (the catalogue
// publishes this table, and the command and tag matchers read it), and so does every message and
// failure description of the announce floor, the custom text's included. The floors below keep
// their own few texts (the player message, the registry message, the caption).

#include <string_view>

#include "core/custom_text_file/custom_text_file_failure.h"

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

// --- the messages of the commands ---------------------------------------------------------------
inline constexpr std::u16string_view kNoCustomTextMessage = u"You have not entered a custom text!";
inline constexpr std::u16string_view kUnreachableMessage =
    u"It appears you have not set a custom announce text, or it is unreachable!";

// --- what a failed call of the custom text says in its description ------------------------------
inline constexpr std::u16string_view kNoPluginDirDescription =
    u"The host's plug-in directory is not known, so the custom announce text has no place.";

// What failed; the description goes on with ": ", the path, then the cause.
constexpr std::u16string_view CustomTextStepWords(zorvan_core::CustomTextStep step) {
    using zorvan_core::CustomTextStep;
    switch (step) {
    case CustomTextStep::FormPath:
        return u"The path of the custom announce text file could not be formed";
    case CustomTextStep::Open:
        return u"The custom announce text file could not be opened";
    case CustomTextStep::Read:
        return u"The custom announce text file could not be read";
    case CustomTextStep::TooLarge:
        return u"The custom announce text file is too large to read";
    case CustomTextStep::Save:
        return u"The custom announce text could not be saved";
    }
    return u"The custom announce text file could not be used";
}

// The cause in words, after ". "; empty for Unknown, whose description ends with the Windows
// error number instead: " (Windows error 5).".
constexpr std::u16string_view CustomTextCauseWords(zorvan_core::CustomTextCause cause) {
    using zorvan_core::CustomTextCause;
    switch (cause) {
    case CustomTextCause::Unknown:
        return u"";
    case CustomTextCause::FileDenied:
        return u"Access to the file is denied: your account may not change or replace it.";
    case CustomTextCause::FolderDenied:
        return u"Access to its folder is denied: your account may not create files there.";
    case CustomTextCause::HeldElsewhere:
        return u"Another program has the file open; close it there and try again.";
    case CustomTextCause::FolderMissing:
        return u"Its folder, the plug-in directory, does not exist.";
    case CustomTextCause::DiskFull:
        return u"The disk is full.";
    case CustomTextCause::QuotaUsedUp:
        return u"Your disk quota is used up: free some of your space there and try again.";
    case CustomTextCause::WriteProtected:
        return u"The disk is write-protected.";
    case CustomTextCause::ReadOnly:
        return u"The file is marked read-only; clear that in its properties to change it.";
    case CustomTextCause::IsFolder:
        return u"That name belongs to a folder, not to a file, so no text can be written to it.";
    }
    return u"";
}
inline constexpr std::u16string_view kWindowsErrorWords = u"Windows error ";

} // namespace zorvan_announce
