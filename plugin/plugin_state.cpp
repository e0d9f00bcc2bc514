#include "plugin_state.h"

namespace zorvan_plugin {

PluginState& State() {
    thread_local PluginState state;
    return state;
}

} // namespace zorvan_plugin
