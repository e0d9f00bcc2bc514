#include "plugin/registration.h"

#include <oleauto.h>
#include <olectl.h>

#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/wide_calls.h"
#include "core/win32_handles.h"
#include "plugin/file_identity.h"
#include "plugin/module.h"
#include "plugin/prog_id.h"
#include "plugin/registration_journal.h"
#include "plugin/registry_tree.h"
#include "plugin/return_if_failed.h"
#include "zorvansong.h"

namespace zorvan_plugin {

namespace {

// The one version of the type library, as its keys name it (major.minor, in hexadecimal): the
// version, language (0) and platform the library in the DLL carries, which the tests compare.
constexpr wchar_t kLibraryVersion[] = L"1.0";
// The automation marshaller, which marshals an oleautomation interface from its type library.
constexpr wchar_t kAutomationMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";

std::wstring GuidText(REFGUID guid) {
    wchar_t text[40] = L"";
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring LibraryKey() { return L"TypeLib\\" + GuidText(LIBID_zorvansong); }
std::wstring LibraryVersionKey() { return LibraryKey() + L"\\" + kLibraryVersion; }
// The language-neutral entry of that version, and where it names the file it was registered
// from (for 32-bit Windows); the library's other versions, languages and platforms are entries
// of other copies.
std::wstring LibraryLocaleKey() { return LibraryVersionKey() + L"\\0"; }
std::wstring LibraryFileKey() { return LibraryLocaleKey() + L"\\win32"; }
std::wstring InterfaceKey() { return L"Interface\\" + GuidText(IID__zorvan); }

// Some calls fail without setting the thread's last error; a failure must never read as S_OK.
HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// A string value of key (name null: the default value) in a view of the registry, a
// REG_EXPAND_SZ read expanded; none when the key or the value is not there.
HRESULT ReadString(const std::wstring& key, const wchar_t* name, View view,
                   std::optional<std::wstring>& text) {
    zorvan_win32::UniqueHkey opened;
    LONG status =
        RegOpenKeyExW(ClassesHive(), key.c_str(), 0, KEY_QUERY_VALUE | view, opened.put());
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    RETURN_IF_WIN32_ERROR(status);
    text = zorvan_win32::FillGrowing<std::wstring>(MAX_PATH, [&](wchar_t* buffer,
                                                                 std::size_t capacity) {
        const std::size_t bytes = capacity * sizeof(wchar_t);
        DWORD size = static_cast<DWORD>(bytes);
        status = RegGetValueW(opened.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
        if (status == ERROR_MORE_DATA)
            return zorvan_win32::BufferFill::NeedsRoom(size / sizeof(wchar_t) + 1);
        if (status != ERROR_SUCCESS) return zorvan_win32::BufferFill::Failed();
        return zorvan_win32::BufferFill::Fitted(wcsnlen(buffer, capacity));
    });
    return text || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

// Whether a registration is this module's to remove, by the file that the default value of key
// names; also when it names none, as a key left without one does.
HRESULT KeyRegisteredHere(const std::wstring& key, View view, const std::wstring& module,
                          bool& here) {
    std::optional<std::wstring> server;
    RETURN_IF_FAILED(ReadString(key, nullptr, view, server));
    here = !server || IsThisFileOrGone(*server, module);
    return S_OK;
}

// On 64-bit Windows the system registers a 32-bit type library in both views.
constexpr View kLibraryViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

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
    RETURN_IF_FAILED(library->GetDocumentation(-1, libraryName.put(), nullptr, nullptr, nullptr));
    zorvan_win32::ComPtr<ITypeInfo> info;
    RETURN_IF_FAILED(library->GetTypeInfoOfGuid(IID__zorvan, info.put()));
    RETURN_IF_FAILED(
        info->GetDocumentation(MEMBERID_NIL, interfaceName.put(), nullptr, nullptr, nullptr));
    TLIBATTR* attributes = nullptr;
    RETURN_IF_FAILED(library->GetLibAttr(&attributes));
    const std::wstring flags = std::to_wstring(attributes->wLibFlags);
    library->ReleaseTLibAttr(attributes);

    const std::wstring version = LibraryVersionKey();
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

// Takes out this copy's entry of the type library, as UnRegisterTypeLib does: its file's key,
// then each key above it that nothing else is left in, and the interface when it names this
// version of the library and no entry of that version is left. A library registered from
// another copy that exists is that copy's, and stays; so do other versions, languages and
// platforms, and an interface that another library or version has taken over.
HRESULT UnregisterLibrary(RegistrationJournal& journal, const std::wstring& module, View view) {
    bool here = false;
    RETURN_IF_FAILED(KeyRegisteredHere(ClassesKey(LibraryFileKey()), view, module, here));
    if (!here) return S_OK;
    RETURN_IF_FAILED(journal.DeleteTree(ClassesKey(LibraryFileKey()), view));
    RETURN_IF_FAILED(journal.DeleteTreeIfOnly(ClassesKey(LibraryLocaleKey()), view, {}, false));
    RETURN_IF_FAILED(journal.DeleteTreeIfOnly(ClassesKey(LibraryVersionKey()), view,
                                              {L"FLAGS", L"HELPDIR"}, true));
    RETURN_IF_FAILED(journal.DeleteTreeIfOnly(ClassesKey(LibraryKey()), view, {}, false));

    zorvan_win32::UniqueHkey versionLeft;
    const LONG status = RegOpenKeyExW(ClassesHive(), ClassesKey(LibraryVersionKey()).c_str(), 0,
                                      KEY_QUERY_VALUE | view, versionLeft.put());
    // An entry of this version is left (another language's or platform's): the interface is its.
    if (status == ERROR_SUCCESS) return S_OK;
    if (status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
    std::optional<std::wstring> libraryId, libraryVersion;
    const std::wstring interfaceLibrary = ClassesKey(InterfaceKey() + L"\\TypeLib");
    RETURN_IF_FAILED(ReadString(interfaceLibrary, nullptr, view, libraryId));
    RETURN_IF_FAILED(ReadString(interfaceLibrary, L"Version", view, libraryVersion));
    if (libraryId && zorvan_win32::SameText(*libraryId, GuidText(LIBID_zorvansong)) &&
        libraryVersion && zorvan_win32::SameText(*libraryVersion, kLibraryVersion))
        RETURN_IF_FAILED(journal.DeleteTree(ClassesKey(InterfaceKey()), view));
    return S_OK;
}

} // namespace

HRESULT RegisterServer() {
    const std::wstring path = ModulePath();
    if (path.empty()) return LastErrorResult();

    zorvan_win32::ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()))) return SELFREG_E_TYPELIB;
    std::vector<RegistrationValue> values;
    RETURN_IF_FAILED(LibraryValues(library.get(), path, values));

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
    for (const RegistrationValue& value : values)
        RETURN_IF_FAILED(
            journal.SetValue(ClassesKey(value.key), value.name, value.value, value.view));
    journal.Keep();
    return S_OK;
}

HRESULT UnregisterServer() {
    const std::wstring path = ModulePath();
    if (path.empty()) return LastErrorResult();

    RegistrationJournal journal;
    for (const View view : kLibraryViews) RETURN_IF_FAILED(UnregisterLibrary(journal, path, view));
    const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_zorvan);
    bool classHere = false;
    RETURN_IF_FAILED(
        KeyRegisteredHere(ClassesKey(clsidKey + L"\\InprocServer32"), 0, path, classHere));
    if (classHere) {
        RETURN_IF_FAILED(journal.DeleteTree(ClassesKey(clsidKey), 0));
        RETURN_IF_FAILED(journal.DeleteTree(ClassesKey(kProgId), 0));
    }
    journal.Keep();
    return S_OK;
}

} // namespace zorvan_plugin
