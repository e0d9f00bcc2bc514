#include "core/plugin_state_win32.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "core/plugin_state.h"

// A C++ thread_local with a destructor inside a DLL makes the runtime pin the DLL until the thread
// ends; when the host's thread then ends after COM has released the DLL, the unload runs inside
// the thread's exit and deadlocks it. A Win32 TLS slot, owned here and released from DllMain,
// has no such hold on the module.
namespace zorvan_core {

namespace {
const DWORD g_slot = TlsAlloc(); // NOLINT(cert-err58-cpp): a C function, it cannot throw
std::mutex g_lock;
// Owns every thread's state; the slot only points into it. Created on first use and destroyed
// only by ReleaseAllStates, never by the runtime at process exit.
std::vector<std::unique_ptr<PluginState>>* g_states = nullptr;

std::unique_ptr<PluginState> Take(PluginState* state) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_states) return nullptr;
    auto it = std::find_if(g_states->begin(), g_states->end(),
                           [state](const auto& owned) { return owned.get() == state; });
    if (it == g_states->end()) return nullptr;
    std::unique_ptr<PluginState> taken = std::move(*it);
    g_states->erase(it);
    return taken;
}
} // namespace

PluginState& State() {
    if (g_slot == TLS_OUT_OF_INDEXES) throw std::bad_alloc();
    if (auto* state = static_cast<PluginState*>(TlsGetValue(g_slot))) return *state;
    PluginState* fresh = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_states) g_states = new std::vector<std::unique_ptr<PluginState>>();
        fresh = g_states->emplace_back(std::make_unique<PluginState>()).get();
    }
    if (!TlsSetValue(g_slot, fresh)) {
        Take(fresh);
        throw std::bad_alloc();
    }
    return *fresh;
}

void ReleaseThreadState() {
    if (g_slot == TLS_OUT_OF_INDEXES) return;
    auto* state = static_cast<PluginState*>(TlsGetValue(g_slot));
    if (!state) return;
    TlsSetValue(g_slot, nullptr);
    Take(state); // destroyed here
}

void ReleaseAllStates() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        delete g_states;
        g_states = nullptr;
    }
    if (g_slot != TLS_OUT_OF_INDEXES) TlsFree(g_slot);
}

} // namespace zorvan_core
