#include "core/plugin_state.h"

// The portable build: plain thread-local storage.
namespace zorvan_core {

PluginState& State() {
    thread_local PluginState state;
    return state;
}

} // namespace zorvan_core
