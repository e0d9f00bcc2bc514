#pragma once

#include <optional>
#include <string>

#include "core/system_calls.h"

namespace zorvan_core {

inline constexpr std::u16string_view kRegistryMessage =
    u"Error accessing registry, plugin dir cannot be defined, custom announce text may not "
    u"function properly.";

// The directory a registry reply names, or nullopt when it names none (key or value missing,
// not a string, or empty).
std::optional<std::u16string> PluginDirFromRegistry(const zorvan_sys::RegistryValue& value);

// Reads the host's plug-in directory into State().PluginDir, a relative one resolved against the
// current directory once, here; when the registry names none it shows kRegistryMessage and keeps
// the previous directory.
void GetPluginDir();

} // namespace zorvan_core
