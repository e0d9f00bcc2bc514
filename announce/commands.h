#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvan_announce {

inline constexpr std::u16string_view kNoCustomTextMessage = u"You have not entered a custom text!";
inline constexpr std::u16string_view kUnreachableMessage =
    u"It appears you have not set a custom announce text, or it is unreachable!";

// The one-line advertisement, with the plug-in's name and version.
std::u16string Advertisement();

struct CommandReply {
    bool result = false;
    std::optional<std::u16string> text; // what the host sends instead; nullopt: not written
};

// Runs a chat command typed as `command` (with its slash) and `argument`. A failed save of the
// template is thrown as PluginFailure.
CommandReply RunCommand(std::u16string_view command, std::u16string_view argument);

} // namespace zorvan_announce
