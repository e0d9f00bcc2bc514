#include "plugin/module.h"

#include <windows.h>

#include <atomic>
#include <optional>

#include "core/plugin_state_win32.h"
#include "core/wide_calls.h"
#include "plugin/type_info.h"

namespace zorvan_plugin {

namespace {
HMODULE g_module = nullptr;
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
} // namespace

std::wstring ModulePath() {
    // A path that fills the buffer may have been cut short (and left without its NUL).
    const std::optional<std::wstring> path = zorvan_win32::FillGrowing<std::wstring>(
        MAX_PATH, [](wchar_t* buffer, std::size_t capacity) {
            const DWORD n = GetModuleFileNameW(g_module, buffer, static_cast<DWORD>(capacity));
            if (n == 0) return zorvan_win32::BufferFill::Failed();
            if (n < capacity) return zorvan_win32::BufferFill::Fitted(n);
            return zorvan_win32::BufferFill::NeedsRoom(capacity * 2);
        });
    return path ? *path : std::wstring();
}

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
void LockModule(bool lock) { lock ? ++g_locks : --g_locks; }
bool ModuleInUse() { return g_objects > 0 || g_locks > 0; }

} // namespace zorvan_plugin

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        zorvan_plugin::g_module = instance;
        break;
    case DLL_THREAD_DETACH:
        zorvan_core::ReleaseThreadState();
        break;
    case DLL_PROCESS_DETACH:
        // At process exit other threads are gone mid-call and the system DLLs may be gone too;
        // what the plug-in holds goes with the process.
        if (reserved) {
            zorvan_plugin::AbandonTypeInfo();
        } else {
            zorvan_plugin::ReleaseTypeInfo();
            zorvan_core::ReleaseAllStates();
        }
        break;
    default:
        break;
    }
    return TRUE;
}
