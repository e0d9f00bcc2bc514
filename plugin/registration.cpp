#include "plugin/registration.h"

#include <oleauto.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "core/win32_handles.h"
#include "plugin/module.h"
#include "zorvansong.h"

namespace zorvan_plugin {

namespace {

constexpr wchar_t kProgId[] = L"zorvansong.zorvan";

std::wstring GuidText(REFGUID guid) {
    wchar_t text[40] = L"";
    StringFromGUID2(guid, text, 40);
    return text;
}

bool TypeLibraryRegistered() {
    zorvan_win32::UniqueBstr path;
    return SUCCEEDED(QueryPathOfRegTypeLib(LIBID_zorvansong, 1, 0, LOCALE_NEUTRAL, path.put()));
}

bool KeyExists(const std::wstring& subkey) {
    zorvan_win32::UniqueHkey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
}

HRESULT DeleteKeyTree(const std::wstring& subkey) {
    const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, subkey.c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, subkey.c_str());
        return S_OK;
    }
    return HRESULT_FROM_WIN32(status);
}

// Writes string values under HKEY_CLASSES_ROOT and remembers how to take each write back: keys it
// created are deleted, values it replaced get their old data again.
class RegistryWrites {
public:
    ~RegistryWrites() {
        if (!kept_) Undo();
    }
    RegistryWrites() = default;
    RegistryWrites(const RegistryWrites&) = delete;
    RegistryWrites& operator=(const RegistryWrites&) = delete;

    HRESULT SetValue(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        zorvan_win32::UniqueHkey key;
        HRESULT hr = CreateKeyPath(path, key);
        if (FAILED(hr)) return hr;
        PreviousValue previous{path, name ? name : L"", false, 0, {}};
        DWORD size = 0;
        if (RegQueryValueExW(key.get(), name, nullptr, &previous.type, nullptr, &size) ==
            ERROR_SUCCESS) {
            previous.data.resize(size);
            if (RegQueryValueExW(key.get(), name, nullptr, &previous.type, previous.data.data(),
                                 &size) == ERROR_SUCCESS) {
                previous.data.resize(size);
                previous.existed = true;
            }
        }
        const LONG status =
            RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           // DWORD and size_t are both 32 bits here: nothing is widened.
                           // NOLINTNEXTLINE(bugprone-misplaced-widening-cast)
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        values_.push_back(std::move(previous));
        return S_OK;
    }

    void Keep() { kept_ = true; }

private:
    // What a value held before this registration wrote it.
    struct PreviousValue {
        std::wstring path, name;
        bool existed;
        DWORD type;
        std::vector<BYTE> data;
    };

    // Creates the key one level at a time, so each key this call creates is known.
    HRESULT CreateKeyPath(const std::wstring& path, zorvan_win32::UniqueHkey& key) {
        for (std::size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
            const std::wstring part = path.substr(0, end);
            DWORD disposition = 0;
            const LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, part.c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                                nullptr, key.put(), &disposition);
            if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
            if (disposition == REG_CREATED_NEW_KEY) createdKeys_.push_back(part);
            if (end == std::wstring::npos) return S_OK;
        }
    }

    void Undo() {
        for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
            zorvan_win32::UniqueHkey key;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, it->path.c_str(), 0, KEY_SET_VALUE, key.put()) !=
                ERROR_SUCCESS)
                continue;
            const wchar_t* name = it->name.empty() ? nullptr : it->name.c_str();
            if (it->existed)
                RegSetValueExW(key.get(), name, 0, it->type, it->data.data(),
                               static_cast<DWORD>(it->data.size()));
            else
                RegDeleteValueW(key.get(), name);
        }
        for (auto it = createdKeys_.rbegin(); it != createdKeys_.rend(); ++it) DeleteKeyTree(*it);
    }

    std::vector<std::wstring> createdKeys_;
    std::vector<PreviousValue> values_;
    bool kept_ = false;
};

// Whether the type library and its interface were registered before this registration, so that a
// registration that fails takes back only what it added.
class TypeLibraryBefore {
public:
    TypeLibraryBefore()
        : libraryRegistered_(TypeLibraryRegistered()), libraryKeyExisted_(KeyExists(LibraryKey())),
          interfaceKeyExisted_(KeyExists(InterfaceKey())) {}

    void TakeBackWhatWasNew() const {
        if (libraryRegistered_) return;
        UnRegisterTypeLib(LIBID_zorvansong, 1, 0, LOCALE_NEUTRAL, SYS_WIN32);
        // What a registration cut short left, which UnRegisterTypeLib may not find.
        if (!libraryKeyExisted_) DeleteKeyTree(LibraryKey());
        if (!interfaceKeyExisted_) DeleteKeyTree(InterfaceKey());
    }

private:
    static std::wstring LibraryKey() { return L"TypeLib\\" + GuidText(LIBID_zorvansong); }
    static std::wstring InterfaceKey() { return L"Interface\\" + GuidText(IID__zorvan); }

    bool libraryRegistered_, libraryKeyExisted_, interfaceKeyExisted_;
};

} // namespace

HRESULT RegisterServer() {
    const std::wstring path = ModulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());

    zorvan_win32::ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()))) return SELFREG_E_TYPELIB;
    const TypeLibraryBefore before;
    if (FAILED(RegisterTypeLib(library.get(), const_cast<LPOLESTR>(path.c_str()), nullptr))) {
        before.TakeBackWhatWasNew(); // it may have failed after writing some of its keys
        return SELFREG_E_TYPELIB;
    }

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
    RegistryWrites writes;
    for (const auto& entry : entries) {
        const HRESULT hr = writes.SetValue(entry.key, entry.name, entry.value);
        if (FAILED(hr)) {
            before.TakeBackWhatWasNew();
            return hr; // the writes are taken back as they go
        }
    }
    writes.Keep();
    return S_OK;
}

HRESULT UnregisterServer() {
    // Unregistering twice is not an error: only a library still registered is removed.
    HRESULT libraryHr = S_OK;
    if (TypeLibraryRegistered() &&
        FAILED(UnRegisterTypeLib(LIBID_zorvansong, 1, 0, LOCALE_NEUTRAL, SYS_WIN32)))
        libraryHr = SELFREG_E_TYPELIB;
    // The interface key belongs to the type library's registration; remove it even when the
    // library's own entry is already gone.
    const HRESULT results[] = {
        DeleteKeyTree(L"Interface\\" + GuidText(IID__zorvan)),
        DeleteKeyTree(L"CLSID\\" + GuidText(CLSID_zorvan)),
        DeleteKeyTree(kProgId),
        libraryHr,
    };
    for (HRESULT hr : results)
        if (FAILED(hr)) return hr;
    return S_OK;
}

} // namespace zorvan_plugin
