// The in-process server: the four DLL exports, the class factory and self-registration.

#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <new>
#include <string>

#include "module.h"
#include "win32_handles.h"
#include "zorvan_object.h"
#include "zorvansong.h"

namespace {

constexpr wchar_t kProgId[] = L"zorvansong.zorvan";

class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory for the whole module: its own references do not keep the DLL loaded;
    // LockServer does.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        zorvan* instance = new (std::nothrow) zorvan();
        if (!instance) return E_OUTOFMEMORY;
        const HRESULT hr = instance->QueryInterface(riid, object);
        instance->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        zorvan_plugin::LockModule(lock != FALSE);
        return S_OK;
    }
};

ClassFactory g_factory;

std::wstring GuidText(REFGUID guid) {
    wchar_t text[40] = L"";
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT SetKeyValue(HKEY root, const std::wstring& subkey, const wchar_t* name,
                    const std::wstring& value) {
    zorvan_win32::UniqueHkey key;
    LONG status = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE, nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS)
        status =
            RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT DeleteKeyTree(HKEY root, const std::wstring& subkey) {
    const LONG status = RegDeleteTreeW(root, subkey.c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        RegDeleteKeyW(root, subkey.c_str());
        return S_OK;
    }
    return HRESULT_FROM_WIN32(status);
}

HRESULT RemoveRegistration() {
    const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_zorvan);
    // Unregistering twice is not an error: only a library still registered is removed.
    HRESULT hr = S_OK;
    BSTR registeredPath = nullptr;
    if (SUCCEEDED(QueryPathOfRegTypeLib(LIBID_zorvansong, 1, 0, LOCALE_NEUTRAL, &registeredPath))) {
        SysFreeString(registeredPath);
        hr = UnRegisterTypeLib(LIBID_zorvansong, 1, 0, LOCALE_NEUTRAL, SYS_WIN32);
    }
    // The interface key belongs to the type library's registration; remove it even when the
    // library's own entry is already gone.
    const HRESULT interfaceHr =
        DeleteKeyTree(HKEY_CLASSES_ROOT, L"Interface\\" + GuidText(IID__zorvan));
    const HRESULT clsidHr = DeleteKeyTree(HKEY_CLASSES_ROOT, clsidKey);
    const HRESULT progIdHr = DeleteKeyTree(HKEY_CLASSES_ROOT, kProgId);
    for (HRESULT each : {interfaceHr, clsidHr, progIdHr})
        if (FAILED(each)) return each;
    return hr;
}

HRESULT AddRegistration() {
    const std::wstring path = zorvan_plugin::ModulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());

    zorvan_win32::ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put());
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLib(library.get(), const_cast<LPOLESTR>(path.c_str()), nullptr);
    if (FAILED(hr)) return hr;

    const std::wstring clsid = GuidText(CLSID_zorvan);
    const std::wstring clsidKey = L"CLSID\\" + clsid;
    const struct {
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    } entries[] = {
        {clsidKey, nullptr, L"zorvan"},
        {clsidKey + L"\\InprocServer32", nullptr, path},
        {clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {clsidKey + L"\\ProgID", nullptr, kProgId},
        {clsidKey + L"\\TypeLib", nullptr, GuidText(LIBID_zorvansong)},
        {clsidKey + L"\\Version", nullptr, L"1.0"},
        {kProgId, nullptr, kProgId},
        {std::wstring(kProgId) + L"\\CLSID", nullptr, clsid},
    };
    for (const auto& entry : entries) {
        hr = SetKeyValue(HKEY_CLASSES_ROOT, entry.key, entry.name, entry.value);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_zorvan)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return zorvan_plugin::ModuleInUse() ? S_FALSE : S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    const HRESULT hr = AddRegistration();
    if (FAILED(hr)) {
        RemoveRegistration();
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return FAILED(RemoveRegistration()) ? SELFREG_E_CLASS : S_OK;
}
