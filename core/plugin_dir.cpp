#include "core/plugin_dir.h"

#include "core/plugin_state.h"
#include "core/show_message.h"

namespace zorvan_core {

std::optional<std::u16string> PluginDirFromRegistry(const zorvan_sys::RegistryValue& value) {
    using Outcome = zorvan_sys::RegistryValue::Outcome;
    if (value.outcome != Outcome::Read) return std::nullopt;
    if (value.type != zorvan_sys::kRegString && value.type != zorvan_sys::kRegExpandString)
        return std::nullopt;
    // A string may be stored with or without its terminator; it ends at the first NUL.
    std::string_view data = value.data;
    data = data.substr(0, data.find('\0'));
    std::string ansi = value.type == zorvan_sys::kRegExpandString
                           ? zorvan_sys::ExpandEnvironment(data)
                           : std::string(data);
    if (ansi.empty()) return std::nullopt;
    return zorvan_sys::FromAnsi(ansi);
}

void GetPluginDir() {
    std::optional<std::u16string> dir = PluginDirFromRegistry(zorvan_sys::ReadHostPluginDirValue());
    if (!dir) {
        ShowMessage(kRegistryMessage);
        return;
    }
    State().PluginDir = std::move(*dir);
}

} // namespace zorvan_core
