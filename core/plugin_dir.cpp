#include "core/plugin_dir.h"

#include "core/custom_text_file/custom_text_file_failure.h"
#include "core/long_path.h"
#include "core/plugin_state.h"
#include "core/show_message.h"

namespace zorvan_core {

std::optional<std::u16string> PluginDirFromRegistry(const zorvan_sys::RegistryValue& value) {
    using Outcome = zorvan_sys::RegistryValue::Outcome;
    if (value.outcome != Outcome::Read) return std::nullopt;
    if (value.type != zorvan_sys::kRegString && value.type != zorvan_sys::kRegExpandString)
        return std::nullopt;
    // A string may be stored with or without its terminator; it ends at the first NUL.
    std::u16string_view data = value.data;
    data = data.substr(0, data.find(u'\0'));
    std::u16string dir = value.type == zorvan_sys::kRegExpandString
                             ? zorvan_sys::ExpandEnvironment(data)
                             : std::u16string(data);
    if (dir.empty()) return std::nullopt;
    return dir;
}

void GetPluginDir() {
    std::optional<std::u16string> dir = PluginDirFromRegistry(zorvan_sys::ReadHostPluginDirValue());
    if (!dir) {
        ShowMessage(kRegistryMessage);
        return;
    }
    // A relative one is resolved now: a host whose file dialog moves the current directory later
    // keeps its folder. A full one stays exactly as stored. A name the system cannot make full
    // stays as it is, and the file calls then report it: start-up itself never fails for it.
    if (!IsFullyQualifiedPath(*dir)) {
        try {
            *dir = zorvan_sys::FullPath(*dir);
        } catch (const CustomTextFileFailure&) {}
    }
    State().PluginDir = std::move(*dir);
}

} // namespace zorvan_core
