#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvan_announce {

// The one-line advertisement, with the plug-in's name and version.
std::u16string Advertisement();

struct CommandReply {
    bool result = false;
    std::optional<std::u16string> text; // what the host sends instead; nullopt: not written
};

// Runs a chat command typed as `command` (with its slash) and `argument`. A failed save of the
// custom text is thrown as PluginFailure.
CommandReply RunCommand(std::u16string_view command, std::u16string_view argument);

} // namespace zorvan_announce
