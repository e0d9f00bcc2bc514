#include "module.h"

#include <oleauto.h>

#include <atomic>

#include "plugin_state.h"
#include "zorvansong.h"

namespace zorvan_plugin {

namespace {
HMODULE g_module = nullptr;
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

struct TypeInfoCache {
    ITypeInfo* info = nullptr;
    HRESULT hr = E_UNEXPECTED;
};

TypeInfoCache LoadTypeInfo() {
    TypeInfoCache cache;
    ITypeLib* library = nullptr;
    cache.hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &library);
    if (FAILED(cache.hr)) return cache;
    cache.hr = library->GetTypeInfoOfGuid(IID__zorvan, &cache.info);
    library->Release();
    return cache;
}
} // namespace

HMODULE ModuleHandle() { return g_module; }

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
void LockModule(bool lock) { lock ? ++g_locks : --g_locks; }
bool ModuleInUse() { return g_objects > 0 || g_locks > 0; }

ITypeInfo* ZorvanTypeInfo(HRESULT* hr) {
    static const TypeInfoCache cache = LoadTypeInfo();
    *hr = cache.hr;
    return cache.info;
}

} // namespace zorvan_plugin

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        zorvan_plugin::g_module = instance;
        break;
    case DLL_THREAD_DETACH:
        zorvan_plugin::ReleaseThreadState();
        break;
    case DLL_PROCESS_DETACH:
        // At process exit other threads are gone mid-call; their memory goes with the process.
        if (!reserved) zorvan_plugin::ReleaseAllStates();
        break;
    default:
        break;
    }
    return TRUE;
}
