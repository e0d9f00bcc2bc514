// The in-process server: the four DLL exports and the class factory.

#include <windows.h>

#include <new>

#include "core/win32_handles.h"
#include "plugin/com_boundary.h"
#include "plugin/module.h"
#include "plugin/registration.h"
#include "plugin/zorvan_object.h"
#include "zorvansong.h"

namespace {

using zorvan_plugin::GuardCall;

// Hands out plug-in objects to COM. The methods that return an HRESULT run inside GuardCall, so an
// exception such as a failed allocation becomes a failed call.
class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return GuardCall([&] {
            if (!object) return E_POINTER;
            if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
                *object = static_cast<IClassFactory*>(this);
                // COM's rule is that a returned interface carries a reference, even though this
                // count is constant.
                AddRef();
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        });
    }
    // One static factory for the whole module: its own references do not keep the DLL loaded;
    // LockServer does.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // Never reports zero, because an object with static storage must not be deleted by its last
    // Release.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        return GuardCall([&] {
            if (!object) return E_POINTER;
            *object = nullptr;
            // The result is cleared before this refusal, so the host is left with null and not a
            // stale pointer.
            if (outer) return CLASS_E_NOAGGREGATION;
            // The local pointer owns the new object while QueryInterface decides whether riid is
            // supported; its answer is the result of the call.
            const zorvan_win32::ComPtr<zorvan> instance(new zorvan());
            return instance->QueryInterface(riid, object);
        });
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        return GuardCall([&] {
            // Each TRUE adds one lock and each FALSE takes one away, so the host has to balance
            // its calls.
            zorvan_plugin::LockModule(lock != FALSE);
            return S_OK;
        });
    }
};

ClassFactory g_factory;

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    return GuardCall([&] {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualCLSID(clsid, CLSID_zorvan)) return CLASS_E_CLASSNOTAVAILABLE;
        // The factory answers only for IUnknown and IClassFactory; another riid gives
        // E_NOINTERFACE and a null result.
        return g_factory.QueryInterface(riid, object);
    });
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // One remaining lock is enough for S_FALSE, even with no objects alive.
    return GuardCall([] { return zorvan_plugin::ModuleInUse() ? S_FALSE : S_OK; });
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    return GuardCall([] { return zorvan_plugin::RegisterServer(); });
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return GuardCall([] { return zorvan_plugin::UnregisterServer(); });
}
