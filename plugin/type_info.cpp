/*
 * Loads the type information of _zorvan once and hands out references to the cached copy. One
 * mutex guards the cached pointer in all three functions.
 */
#include "plugin/type_info.h"

#include <oleauto.h>

#include <mutex>

#include "core/win32_handles.h"
#include "plugin/module.h"
#include "zorvansong.h"

namespace zorvan_plugin {

namespace {
std::mutex g_lock;
zorvan_win32::ComPtr<ITypeInfo> g_typeInfo;
} // namespace

HRESULT ZorvanTypeInfo(ITypeInfo** info) {
    *info = nullptr;
    // Held through the load as well, so two first callers cannot both load.
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_typeInfo) {
        zorvan_win32::ComPtr<ITypeLib> library;
        // REGKIND_NONE loads the library without registering it.
        HRESULT hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, library.put());
        if (FAILED(hr)) return hr;
        zorvan_win32::ComPtr<ITypeInfo> loaded;
        hr = library->GetTypeInfoOfGuid(IID__zorvan, loaded.put());
        if (FAILED(hr)) return hr;
        g_typeInfo = std::move(loaded);
    }
    *info = g_typeInfo.copy();
    return S_OK;
}

void ReleaseTypeInfo() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_typeInfo.reset();
}

void AbandonTypeInfo() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_typeInfo.release();
}

} // namespace zorvan_plugin
