#include "plugin_state.h"

// The portable build: plain thread-local storage.
namespace zorvan_plugin {

PluginState& State() {
    thread_local PluginState state;
    return state;
}

void ReleaseThreadState() {}
void ReleaseAllStates() {}

} // namespace zorvan_plugin
