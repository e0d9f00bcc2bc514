#include "plugin_state.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

// A C++ thread_local with a destructor inside a DLL makes the runtime pin the DLL until the thread
// ends; when the host's thread then ends after COM has released the DLL, the unload runs inside
// the thread's exit and deadlocks it. A Win32 TLS slot, owned here and released from DllMain,
// has no such hold on the module.
namespace zorvan_plugin {

namespace {
const DWORD g_slot = TlsAlloc();
std::mutex g_lock;
std::vector<PluginState*> g_states;

void Forget(PluginState* state) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_states.erase(std::remove(g_states.begin(), g_states.end(), state), g_states.end());
}
} // namespace

PluginState& State() {
    if (g_slot == TLS_OUT_OF_INDEXES) throw std::bad_alloc();
    if (auto* state = static_cast<PluginState*>(TlsGetValue(g_slot))) return *state;
    auto fresh = std::make_unique<PluginState>();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_states.push_back(fresh.get());
    }
    if (!TlsSetValue(g_slot, fresh.get())) {
        Forget(fresh.get());
        throw std::bad_alloc();
    }
    return *fresh.release();
}

void ReleaseThreadState() {
    if (g_slot == TLS_OUT_OF_INDEXES) return;
    auto* state = static_cast<PluginState*>(TlsGetValue(g_slot));
    if (!state) return;
    TlsSetValue(g_slot, nullptr);
    Forget(state);
    delete state;
}

void ReleaseAllStates() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (PluginState* state : g_states) delete state;
    g_states.clear();
    if (g_slot != TLS_OUT_OF_INDEXES) TlsFree(g_slot);
}

} // namespace zorvan_plugin
