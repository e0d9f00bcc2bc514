#include "plugin/registration.h"

#include <oleauto.h>
#include <olectl.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/wide_calls.h"
#include "core/win32_handles.h"
#include "plugin/module.h"
#include "zorvansong.h"

namespace zorvan_plugin {

namespace {

constexpr wchar_t kProgId[] = L"zorvansong.zorvan";

// Registration is machine-wide: every key is read and written by name under
// HKEY_LOCAL_MACHINE\Software\Classes. HKEY_CLASSES_ROOT is a merged view that stores a value in
// the current user's classes when the key exists there (an elevated setup program would register
// the plug-in for the administrator alone); RegisterTypeLib writes through that view, so the
// type library's keys are written here as well.
const HKEY kClassesHive = HKEY_LOCAL_MACHINE;
constexpr wchar_t kClassesPath[] = L"Software\\Classes\\";

// A key of the classes, as a path under kClassesHive.
std::wstring ClassesKey(const std::wstring& key) { return kClassesPath + key; }

// The one version of the type library, as its keys name it (major.minor, in hexadecimal).
constexpr wchar_t kLibraryVersion[] = L"1.0";
// The automation marshaller, which marshals an oleautomation interface from its type library.
constexpr wchar_t kAutomationMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";

std::wstring GuidText(REFGUID guid) {
    wchar_t text[40] = L"";
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring LibraryKey() { return L"TypeLib\\" + GuidText(LIBID_zorvansong); }
std::wstring InterfaceKey() { return L"Interface\\" + GuidText(IID__zorvan); }
// Where the library's registration names the file it was registered from (language neutral).
std::wstring LibraryFileKey() { return LibraryKey() + L"\\" + kLibraryVersion + L"\\0\\win32"; }

// Some calls fail without setting the thread's last error; a failure must never read as S_OK.
HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The path a registration names, as the file functions resolve it ("." and ".." taken out).
std::wstring FullPath(const std::wstring& path) {
    const std::optional<std::wstring> full = zorvan_win32::FillGrowing<std::wstring>(
        MAX_PATH, [&](wchar_t* buffer, std::size_t capacity) {
            const DWORD n =
                GetFullPathNameW(path.c_str(), static_cast<DWORD>(capacity), buffer, nullptr);
            if (n == 0) return zorvan_win32::BufferFill::Failed();
            if (n < capacity) return zorvan_win32::BufferFill::Fitted(n);
            return zorvan_win32::BufferFill::NeedsRoom(n);
        });
    return full ? *full : path;
}

struct OpenedFile {
    zorvan_win32::UniqueHandle handle;
    DWORD error; // why it did not open
};

// Opened only to learn which file a path names: reading attributes and sharing everything, so no
// other program's handle stands in the way.
OpenedFile OpenToIdentify(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    return {zorvan_win32::UniqueHandle(file), error};
}

// Whether a registration that names registered is this module's to remove: it names this very
// file, by any spelling (a short name, other letter case, a ".." in it), or a file that is gone.
// One that names another file that exists is another copy's registration.
bool RegisteredHere(const std::wstring& registered, const std::wstring& module) {
    const OpenedFile theirs = OpenToIdentify(registered);
    if (!theirs.handle &&
        (theirs.error == ERROR_FILE_NOT_FOUND || theirs.error == ERROR_PATH_NOT_FOUND))
        return true;
    const OpenedFile ours = OpenToIdentify(module);
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (theirs.handle && ours.handle && GetFileInformationByHandle(theirs.handle.get(), &a) &&
        GetFileInformationByHandle(ours.handle.get(), &b))
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
               a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    // A file that exists but cannot be examined: what the two paths say.
    const std::wstring full = FullPath(registered);
    return CompareStringOrdinal(full.c_str(), static_cast<int>(full.size()), module.c_str(),
                                static_cast<int>(module.size()), TRUE) == CSTR_EQUAL;
}

// Whether a registration is this module's to remove, by the file that the default value of key
// names (a REG_EXPAND_SZ read expanded); also when it names none, as a key left without one does.
HRESULT KeyRegisteredHere(const std::wstring& key, const std::wstring& module, bool& here) {
    LONG status = ERROR_SUCCESS;
    const std::optional<std::wstring> server = zorvan_win32::FillGrowing<std::wstring>(
        MAX_PATH, [&](wchar_t* buffer, std::size_t capacity) {
            const std::size_t bytes = capacity * sizeof(wchar_t);
            DWORD size = static_cast<DWORD>(bytes);
            status = RegGetValueW(kClassesHive, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                                  buffer, &size);
            if (status == ERROR_MORE_DATA)
                return zorvan_win32::BufferFill::NeedsRoom(size / sizeof(wchar_t) + 1);
            if (status != ERROR_SUCCESS) return zorvan_win32::BufferFill::Failed();
            return zorvan_win32::BufferFill::Fitted(wcsnlen(buffer, capacity));
        });
    if (!server) {
        if (status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
        here = true;
        return S_OK;
    }
    here = RegisteredHere(*server, module);
    return S_OK;
}

struct RegistryValue {
    std::wstring name; // empty: the key's default value
    DWORD type;
    std::vector<BYTE> data;
};

// A key with all its values and subkeys, as read at one moment.
struct KeyTree {
    std::wstring name; // relative to the key it was read under
    std::vector<RegistryValue> values;
    std::vector<KeyTree> subkeys;
};

const wchar_t* ValueName(const std::wstring& name) { return name.empty() ? nullptr : name.c_str(); }

// Recursive over the keys' nesting, which the registry limits to 512 levels; the trees read are
// the registration's own, a few levels deep.
HRESULT ReadTree(HKEY key, KeyTree& tree) { // NOLINT(misc-no-recursion)
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestValueName = 0, largestValue = 0;
    LONG status =
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                         &longestValueName, &largestValue, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    std::vector<wchar_t> name(std::max(longestSubkey, longestValueName) + 1);
    for (DWORD i = 0; i < values; ++i) {
        RegistryValue value{{}, REG_NONE, std::vector<BYTE>(largestValue)};
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = largestValue;
        status = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &value.type,
                               value.data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        value.name.assign(name.data(), nameLength);
        value.data.resize(size);
        tree.values.push_back(std::move(value));
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        status =
            RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        KeyTree subtree{std::wstring(name.data(), nameLength), {}, {}};
        zorvan_win32::UniqueHkey subkey;
        status = RegOpenKeyExW(key, subtree.name.c_str(), 0, KEY_READ, subkey.put());
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        const HRESULT hr = ReadTree(subkey.get(), subtree);
        if (FAILED(hr)) return hr;
        tree.subkeys.push_back(std::move(subtree));
    }
    return S_OK;
}

// The registry views of a key: view 0 is this process's own; KEY_WOW64_32KEY and KEY_WOW64_64KEY
// name one on 64-bit Windows (and are ignored on 32-bit Windows).
using View = REGSAM;

// On 64-bit Windows the system registers a 32-bit type library in both views.
constexpr View kLibraryViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

// What is there now, so it can be put back: the whole tree, or nothing when the key is missing.
HRESULT ReadTreeAt(const std::wstring& path, View view, std::optional<KeyTree>& tree) {
    zorvan_win32::UniqueHkey key;
    const LONG status = RegOpenKeyExW(kClassesHive, path.c_str(), 0, KEY_READ | view, key.put());
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    tree.emplace(KeyTree{path, {}, {}});
    return ReadTree(key.get(), *tree);
}

// Deleting a key that is not there succeeds.
LONG DeleteTreeAt(const wchar_t* path, View view) noexcept {
    {
        zorvan_win32::UniqueHkey key;
        LONG status = RegOpenKeyExW(
            kClassesHive, path, 0,
            DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | view, key.put());
        if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (status == ERROR_SUCCESS) status = RegDeleteTreeW(key.get(), nullptr);
        if (status != ERROR_SUCCESS) return status;
    }
    const LONG status = RegDeleteKeyExW(kClassesHive, path, view, 0);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Allocates nothing, so it also runs while memory is short. Recursive as ReadTree is.
void WriteTree(HKEY parent, const KeyTree& tree, View view) noexcept { // NOLINT(misc-no-recursion)
    zorvan_win32::UniqueHkey key;
    if (RegCreateKeyExW(parent, tree.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE | view, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    for (const RegistryValue& value : tree.values)
        RegSetValueExW(key.get(), ValueName(value.name), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    for (const KeyTree& subtree : tree.subkeys) WriteTree(key.get(), subtree, view);
}

// The one record of what a registration or unregistration changed under the classes. Each
// step writes its entry before it changes anything, so a step cut short (by a refusal or by an
// exception) is taken back too; unless kept, the destructor puts everything back, newest first.
class RegistrationJournal {
public:
    RegistrationJournal() = default;
    ~RegistrationJournal() {
        if (!kept_) Undo();
    }
    RegistrationJournal(const RegistrationJournal&) = delete;
    RegistrationJournal& operator=(const RegistrationJournal&) = delete;

    HRESULT SetValue(const std::wstring& path, const wchar_t* name, const std::wstring& value,
                     View view) {
        zorvan_win32::UniqueHkey key;
        HRESULT hr = CreateKeyPath(path, view, key);
        if (FAILED(hr)) return hr;
        ValueBefore before{path, view, name ? name : L"", std::nullopt};
        DWORD type = REG_NONE, size = 0;
        LONG status = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
        if (status == ERROR_SUCCESS) {
            before.value.emplace(RegistryValue{before.name, type, std::vector<BYTE>(size)});
            status = RegQueryValueExW(key.get(), name, nullptr, &before.value->type,
                                      before.value->data.data(), &size);
            if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
            before.value->data.resize(size);
        } else if (status != ERROR_FILE_NOT_FOUND) {
            return HRESULT_FROM_WIN32(status);
        }
        entries_.emplace_back(std::move(before));
        status =
            RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           // DWORD and size_t are both 32 bits here: nothing is widened.
                           // NOLINTNEXTLINE(bugprone-misplaced-widening-cast)
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
    }

    // Deleting a key that is not there succeeds.
    HRESULT DeleteTree(const std::wstring& path, View view) {
        const HRESULT hr = RecordTree(path, view);
        if (FAILED(hr)) return hr;
        const LONG status = DeleteTreeAt(path.c_str(), view);
        return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
    }

    void Keep() { kept_ = true; }

private:
    struct ValueBefore {
        std::wstring path;
        View view;
        std::wstring name;
        std::optional<RegistryValue> value; // none: the value did not exist
    };
    struct TreeBefore {
        std::wstring path;
        View view;
        std::optional<KeyTree> tree; // none: the key did not exist
    };
    using Entry = std::variant<ValueBefore, TreeBefore>;

    HRESULT RecordTree(const std::wstring& path, View view) {
        TreeBefore before{path, view, std::nullopt};
        const HRESULT hr = ReadTreeAt(path, view, before.tree);
        if (FAILED(hr)) return hr; // what cannot be put back is not changed
        entries_.emplace_back(std::move(before));
        return S_OK;
    }

    // Creates the key one level at a time below the classes' own key, so each key this call
    // creates is recorded.
    HRESULT CreateKeyPath(const std::wstring& path, View view, zorvan_win32::UniqueHkey& key) {
        for (std::size_t end = path.find(L'\\', std::size(kClassesPath) - 1);;
             end = path.find(L'\\', end + 1)) {
            std::wstring part = path.substr(0, end);
            entries_.reserve(entries_.size() + 1); // recording a created key cannot throw
            DWORD disposition = 0;
            const LONG status =
                RegCreateKeyExW(kClassesHive, part.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE | view, nullptr, key.put(), &disposition);
            if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
            if (disposition == REG_CREATED_NEW_KEY)
                entries_.emplace_back(TreeBefore{std::move(part), view, std::nullopt});
            if (end == std::wstring::npos) return S_OK;
        }
    }

    // Allocates nothing, so a registration cut short by a lack of memory is still taken back.
    void Undo() noexcept {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (const auto* value = std::get_if<ValueBefore>(&*it)) {
                zorvan_win32::UniqueHkey key;
                if (RegOpenKeyExW(kClassesHive, value->path.c_str(), 0, KEY_SET_VALUE | value->view,
                                  key.put()) != ERROR_SUCCESS)
                    continue;
                if (value->value)
                    RegSetValueExW(key.get(), ValueName(value->name), 0, value->value->type,
                                   value->value->data.data(),
                                   static_cast<DWORD>(value->value->data.size()));
                else
                    RegDeleteValueW(key.get(), ValueName(value->name));
            } else if (const auto* tree = std::get_if<TreeBefore>(&*it)) {
                DeleteTreeAt(tree->path.c_str(), tree->view);
                if (tree->tree) WriteTree(kClassesHive, *tree->tree, tree->view);
            }
        }
    }

    std::vector<Entry> entries_;
    bool kept_ = false;
};

// One value a registration writes: under key (a path of the classes) in a view of the registry.
struct RegistrationValue {
    std::wstring key;
    const wchar_t* name; // none: the key's default value
    std::wstring value;
    View view;
};

// The type library's keys, as RegisterTypeLib would write them, in both views: the library's
// file, flags and help folder, and the interface, marshalled by the automation marshaller
// through the library, for early- and late-bound callers in other apartments and processes.
HRESULT LibraryValues(ITypeLib* library, const std::wstring& path,
                      std::vector<RegistrationValue>& values) {
    zorvan_win32::UniqueBstr libraryName, interfaceName;
    HRESULT hr = library->GetDocumentation(-1, libraryName.put(), nullptr, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    zorvan_win32::ComPtr<ITypeInfo> info;
    hr = library->GetTypeInfoOfGuid(IID__zorvan, info.put());
    if (FAILED(hr)) return hr;
    hr = info->GetDocumentation(MEMBERID_NIL, interfaceName.put(), nullptr, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    const std::wstring flags = std::to_wstring(attributes->wLibFlags);
    library->ReleaseTLibAttr(attributes);

    const std::wstring version = LibraryKey() + L"\\" + kLibraryVersion;
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    const std::wstring libraryId = GuidText(LIBID_zorvansong);
    for (const View view : kLibraryViews) {
        const RegistrationValue library[] = {
            {version, nullptr, libraryName.str(), view},
            {LibraryFileKey(), nullptr, path, view},
            {version + L"\\FLAGS", nullptr, flags, view},
            {version + L"\\HELPDIR", nullptr, folder, view},
            {InterfaceKey(), nullptr, interfaceName.str(), view},
            {InterfaceKey() + L"\\ProxyStubClsid", nullptr, kAutomationMarshaller, view},
            {InterfaceKey() + L"\\ProxyStubClsid32", nullptr, kAutomationMarshaller, view},
            {InterfaceKey() + L"\\TypeLib", nullptr, libraryId, view},
            {InterfaceKey() + L"\\TypeLib", L"Version", kLibraryVersion, view},
        };
        values.insert(values.end(), std::begin(library), std::end(library));
    }
    return S_OK;
}

} // namespace

HRESULT RegisterServer() {
    const std::wstring path = ModulePath();
    if (path.empty()) return LastErrorResult();

    zorvan_win32::ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()))) return SELFREG_E_TYPELIB;
    std::vector<RegistrationValue> values;
    HRESULT hr = LibraryValues(library.get(), path, values);
    if (FAILED(hr)) return hr;

    const std::wstring clsid = GuidText(CLSID_zorvan);
    const std::wstring clsidKey = L"CLSID\\" + clsid;
    const RegistrationValue classValues[] = {
        {clsidKey, nullptr, L"zorvan", 0},
        {clsidKey + L"\\InprocServer32", nullptr, path, 0},
        {clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment", 0},
        {clsidKey + L"\\ProgID", nullptr, kProgId, 0},
        {clsidKey + L"\\TypeLib", nullptr, GuidText(LIBID_zorvansong), 0},
        {clsidKey + L"\\Version", nullptr, kLibraryVersion, 0},
        {kProgId, nullptr, kProgId, 0},
        {std::wstring(kProgId) + L"\\CLSID", nullptr, clsid, 0},
    };
    values.insert(values.end(), std::begin(classValues), std::end(classValues));

    RegistrationJournal journal;
    for (const RegistrationValue& value : values) {
        hr = journal.SetValue(ClassesKey(value.key), value.name, value.value, value.view);
        if (FAILED(hr)) return hr;
    }
    journal.Keep();
    return S_OK;
}

HRESULT UnregisterServer() {
    const std::wstring path = ModulePath();
    if (path.empty()) return LastErrorResult();

    RegistrationJournal journal;
    // A library or class registered from another copy that exists is that copy's: this one is
    // not what is registered, and has nothing of it to remove. The interface keys belong to the
    // library's registration: they go also when the library's own entry is already gone.
    bool libraryHere = false;
    HRESULT hr = KeyRegisteredHere(ClassesKey(LibraryFileKey()), path, libraryHere);
    if (FAILED(hr)) return hr;
    if (libraryHere)
        for (const std::wstring& key : {LibraryKey(), InterfaceKey()})
            for (const View view : kLibraryViews) {
                hr = journal.DeleteTree(ClassesKey(key), view);
                if (FAILED(hr)) return hr;
            }
    const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_zorvan);
    bool classHere = false;
    hr = KeyRegisteredHere(ClassesKey(clsidKey + L"\\InprocServer32"), path, classHere);
    if (SUCCEEDED(hr) && classHere) hr = journal.DeleteTree(ClassesKey(clsidKey), 0);
    if (SUCCEEDED(hr) && classHere) hr = journal.DeleteTree(ClassesKey(kProgId), 0);
    if (FAILED(hr)) return hr;
    journal.Keep();
    return S_OK;
}

} // namespace zorvan_plugin
