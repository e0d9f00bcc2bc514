// Registration as an installer does it: regsvr32 writes the class, its ProgID, the in-process
// server and the type library, and regsvr32 /u removes all of it.

#include <gtest/gtest.h>

#include <olectl.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

std::wstring Guid(REFGUID guid) {
    wchar_t text[40] = L"";
    StringFromGUID2(guid, text, 40);
    return text;
}

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::optional<std::wstring> Value(const std::wstring& path, const wchar_t* name) {
    wchar_t data[1024] = L"";
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

std::vector<std::wstring> RegistrationKeys() {
    const std::wstring clsid = Guid(CLSID_zorvan);
    return {L"zorvansong.zorvan", L"CLSID\\" + clsid, L"CLSID\\" + clsid + L"\\InprocServer32",
            L"TypeLib\\" + Guid(LIBID_zorvansong), L"Interface\\" + Guid(IID__zorvan)};
}

TEST(Registration, RegsvrWritesTheClassAndUnregisterRemovesEveryEntry) {
    const std::wstring clsid = Guid(CLSID_zorvan);
    const std::wstring dll = host::PluginDllPath();

    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    EXPECT_EQ(Value(L"zorvansong.zorvan\\CLSID", nullptr), clsid);
    EXPECT_EQ(Value(L"CLSID\\" + clsid + L"\\ProgID", nullptr), L"zorvansong.zorvan");
    const std::optional<std::wstring> server =
        Value(L"CLSID\\" + clsid + L"\\InprocServer32", nullptr);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(lstrcmpiW(server->c_str(), dll.c_str()), 0) << *server;
    EXPECT_EQ(Value(L"CLSID\\" + clsid + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(Value(L"CLSID\\" + clsid + L"\\TypeLib", nullptr), Guid(LIBID_zorvansong));
    const std::optional<std::wstring> tlb =
        Value(L"TypeLib\\" + Guid(LIBID_zorvansong) + L"\\1.0\\0\\win32", nullptr);
    ASSERT_TRUE(tlb.has_value());
    EXPECT_EQ(lstrcmpiW(tlb->c_str(), dll.c_str()), 0) << *tlb;
    // The interface goes through the automation marshaller (PSOAInterface).
    EXPECT_EQ(Value(L"Interface\\" + Guid(IID__zorvan) + L"\\ProxyStubClsid32", nullptr),
              L"{00020424-0000-0000-C000-000000000046}");

    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    for (const std::wstring& key : RegistrationKeys()) EXPECT_FALSE(KeyExists(key)) << key;
    CLSID found{};
    EXPECT_NE(CLSIDFromProgID(L"zorvansong.zorvan", &found), S_OK);

    // Unregistering twice is harmless; registering again restores everything for later tests.
    EXPECT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    for (const std::wstring& key : RegistrationKeys()) EXPECT_TRUE(KeyExists(key)) << key;
}

TEST(Registration, DllExportsExactlyTheFourServerFunctions) {
    HMODULE dll =
        LoadLibraryExW(host::PluginDllPath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(dll, nullptr);
    auto* base = reinterpret_cast<const BYTE*>(dll);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.push_back(reinterpret_cast<const char*>(base + names[i]));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                               "DllRegisterServer", "DllUnregisterServer"}));
    EXPECT_EQ(exports->NumberOfFunctions, 4u);
    FreeLibrary(dll);
}

TEST(Registration, VersionResourceNamesTheProduct) {
    const std::wstring dll = host::PluginDllPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"Varnock"}, {L"ProductName", L"Ambrelin"},
        {L"FileVersion", L"1.05"},    {L"ProductVersion", L"1.05"},
        {L"InternalName", L"zorvan"}, {L"OriginalFilename", L"zorvan.dll"},
        {L"OLESelfRegister", L""},
    };
    for (const auto& [name, expected] : strings) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        UINT chars = 0;
        ASSERT_TRUE(
            VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars))
            << "missing " << testing::PrintToString(std::wstring(name));
        EXPECT_EQ(std::wstring(value), expected);
    }
}

// The version the resource carries is the one the advertisement names.
TEST(Registration, AdvertisementNamesTheVersionOfTheResource) {
    const std::wstring dll = host::PluginDllPath();
    DWORD handle = 0;
    std::vector<BYTE> data(GetFileVersionInfoSizeW(dll.c_str(), &handle));
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const unsigned major = HIWORD(fixed->dwFileVersionMS), minor = LOWORD(fixed->dwFileVersionMS);
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileVersion",
                               reinterpret_cast<void**>(&text), &length));
    wchar_t expected[32];
    swprintf(expected, 32, L"%u.%02u", major, minor);
    EXPECT_EQ(std::wstring(text), expected);

    auto plugin = host::CreatePlugin();
    ASSERT_TRUE(plugin);
    host::UniqueBstr reply;
    host::CallByName(plugin.get(), L"ParseCommand",
                     {host::Arg::String(L"/xzvad"), host::Arg::String(L""),
                      host::Arg::Object(nullptr), host::Arg::StringRef(reply)});
    const std::wstring version =
        L" V" + std::to_wstring(major) + L"." + std::to_wstring(minor) + L" ";
    EXPECT_NE(reply.str().find(version), std::wstring::npos) << reply.str();
}

// A copy of zorvan.dll in dir, as another folder holds it.
std::wstring CopyOfThePlugin(const host::TempDir& dir) {
    const std::wstring copy = dir.file(L"zorvan.dll");
    host::WriteBytes(copy, *host::ReadBytes(host::PluginDllPath()));
    return copy;
}

// A copy of zorvan.dll whose type library is damaged.
std::wstring DamagedCopy(const host::TempDir& dir) {
    std::string bytes = *host::ReadBytes(host::PluginDllPath());
    const std::size_t library = bytes.find("MSFT");
    EXPECT_NE(library, std::string::npos) << "no type library in the DLL";
    if (library != std::string::npos) bytes.replace(library, 4, "XXXX");
    const std::wstring copy = dir.file(L"zorvan.dll");
    host::WriteBytes(copy, bytes);
    return copy;
}

using ServerCall = HRESULT(STDAPICALLTYPE*)();

TEST(Registration, ADamagedTypeLibraryFailsAndLeavesTheRegistrationAsItWas) {
    host::TempDir dir;
    const std::wstring damaged = DamagedCopy(dir);
    const std::wstring clsid = Guid(CLSID_zorvan);
    const std::optional<std::wstring> before =
        Value(L"CLSID\\" + clsid + L"\\InprocServer32", nullptr);
    ASSERT_TRUE(before.has_value());

    EXPECT_NE(host::RunProgram(L"regsvr32.exe /s \"" + damaged + L"\""), 0u);
    HMODULE module = LoadLibraryW(damaged.c_str());
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<ServerCall>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), SELFREG_E_TYPELIB);
    FreeLibrary(module);

    EXPECT_EQ(Value(L"CLSID\\" + clsid + L"\\InprocServer32", nullptr), before);
    const std::optional<std::wstring> tlb =
        Value(L"TypeLib\\" + Guid(LIBID_zorvansong) + L"\\1.0\\0\\win32", nullptr);
    ASSERT_TRUE(tlb.has_value());
    EXPECT_EQ(lstrcmpiW(tlb->c_str(), host::PluginDllPath().c_str()), 0) << *tlb;
}

// A key the registration must write that refuses writing: the call reports that cause and
// takes back what it wrote before it.
TEST(Registration, AccessDeniedIsReportedAndWhatWasWrittenIsTakenBack) {
    const std::wstring dll = host::PluginDllPath();
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    const std::wstring progIdKey = L"zorvansong.zorvan";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, progIdKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // An empty access list: nobody may open the key for writing.
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    ACL empty;
    InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, &empty, FALSE);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY probe = nullptr;
    const bool refused = RegOpenKeyExW(HKEY_CLASSES_ROOT, progIdKey.c_str(), 0, KEY_WRITE,
                                       &probe) == ERROR_ACCESS_DENIED;
    if (probe) RegCloseKey(probe);

    HRESULT hr = S_OK;
    if (refused) {
        HMODULE module = LoadLibraryW(dll.c_str());
        ASSERT_NE(module, nullptr);
        auto registerServer =
            reinterpret_cast<ServerCall>(GetProcAddress(module, "DllRegisterServer"));
        hr = registerServer();
        FreeLibrary(module);
    }

    // Give the key its access back and register for the tests that follow.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, progIdKey.c_str(), 0, WRITE_DAC, &key),
              ERROR_SUCCESS);
    SetSecurityDescriptorDacl(&sd, FALSE, nullptr, FALSE);
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(key);
    const bool classKeyLeft = KeyExists(L"CLSID\\" + Guid(CLSID_zorvan));
    const bool libraryLeft = KeyExists(L"TypeLib\\" + Guid(LIBID_zorvansong));
    RegDeleteTreeW(HKEY_CLASSES_ROOT, progIdKey.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, progIdKey.c_str());
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);

    if (!refused) GTEST_SKIP() << "this system does not refuse registry access by key security";
    EXPECT_EQ(hr, E_ACCESSDENIED);
    EXPECT_FALSE(classKeyLeft) << "the class key was left behind";
    EXPECT_FALSE(libraryLeft) << "the type library stayed registered";
}

// RegisterTypeLib may fail after it has written some of its keys: what it wrote is taken back
// when the library was not registered before, and the answer is still SELFREG_E_TYPELIB.
namespace part_way {
HRESULT WINAPI WritesThenFails(ITypeLib* library, LPOLESTR path, LPOLESTR helpDir) {
    RegisterTypeLib(library, path, helpDir);
    return TYPE_E_REGISTRYACCESS;
}
} // namespace part_way

TEST(Registration, ATypeLibraryRegistrationThatFailsPartWayIsTakenBack) {
    const std::wstring dll = host::PluginDllPath();
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    ASSERT_FALSE(KeyExists(L"TypeLib\\" + Guid(LIBID_zorvansong)));
    HRESULT hr = S_OK;
    bool patched = false;
    {
        HMODULE module = LoadLibraryW(dll.c_str());
        ASSERT_NE(module, nullptr);
        {
            host::ImportPatch registerLibrary(L"zorvan.dll", "RegisterTypeLib",
                                              reinterpret_cast<void*>(&part_way::WritesThenFails));
            patched = registerLibrary.applied();
            auto registerServer =
                reinterpret_cast<ServerCall>(GetProcAddress(module, "DllRegisterServer"));
            if (patched) hr = registerServer();
        }
        FreeLibrary(module);
    }
    std::vector<std::wstring> left;
    for (const std::wstring& key : RegistrationKeys())
        if (KeyExists(key)) left.push_back(key);
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    ASSERT_TRUE(patched);
    EXPECT_EQ(hr, SELFREG_E_TYPELIB);
    EXPECT_TRUE(left.empty()) << host::Utf8(left.empty() ? L"" : left.front());
}

} // namespace

// --- a registration or unregistration refused part-way ---------------------------------------

namespace part_way_again {

std::wstring Data(DWORD type, const BYTE* data, DWORD size) {
    if (type == REG_SZ || type == REG_EXPAND_SZ)
        return std::wstring(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    std::wstring hex;
    for (DWORD i = 0; i < size; ++i) {
        wchar_t pair[4];
        swprintf(pair, 4, L"%02X", data[i]);
        hex += pair;
    }
    return hex;
}

void Dump(HKEY key, const std::wstring& path, std::vector<std::wstring>& lines) {
    lines.push_back(path);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256, type = 0;
        BYTE data[4096];
        DWORD size = sizeof data;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        lines.push_back(path + L" [" + name + L"] " + std::to_wstring(type) + L" " +
                        Data(type, data, size));
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY subkey = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &subkey) != ERROR_SUCCESS) {
            lines.push_back(path + L"\\" + name + L" (cannot be read)");
            continue;
        }
        Dump(subkey, path + L"\\" + name, lines);
        RegCloseKey(subkey);
    }
}

// Every key and value of the registration, one line each: the ProgID, the class, the type
// library and the interface, the last two also in the 64-bit view of the registry, where the
// system registers a 32-bit type library too.
std::vector<std::wstring> RegistrationState() {
    const std::pair<std::wstring, REGSAM> roots[] = {
        {L"zorvansong.zorvan", 0},
        {L"CLSID\\" + Guid(CLSID_zorvan), 0},
        {L"TypeLib\\" + Guid(LIBID_zorvansong), 0},
        {L"Interface\\" + Guid(IID__zorvan), 0},
        {L"TypeLib\\" + Guid(LIBID_zorvansong), KEY_WOW64_64KEY},
        {L"Interface\\" + Guid(IID__zorvan), KEY_WOW64_64KEY},
    };
    std::vector<std::wstring> lines;
    for (const auto& [root, view] : roots) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, root.c_str(), 0, KEY_READ | view, &key) !=
            ERROR_SUCCESS)
            continue;
        Dump(key, (view ? L"(64-bit view) " : L"") + root, lines);
        RegCloseKey(key);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::wstring ServerPath() {
    return Value(L"CLSID\\" + Guid(CLSID_zorvan) + L"\\InprocServer32", nullptr).value_or(L"");
}
std::wstring LibraryPath() {
    return Value(L"TypeLib\\" + Guid(LIBID_zorvansong) + L"\\1.0\\0\\win32", nullptr).value_or(L"");
}

std::string Difference(const std::vector<std::wstring>& before,
                       const std::vector<std::wstring>& after) {
    std::string text;
    for (const std::wstring& line : before)
        if (std::find(after.begin(), after.end(), line) == after.end())
            text += "\n  lost: " + host::Utf8(line);
    for (const std::wstring& line : after)
        if (std::find(before.begin(), before.end(), line) == before.end())
            text += "\n  new:  " + host::Utf8(line);
    return text;
}

// The replacements count down to the one call they refuse; the calls after it, those of the
// undo among them, go through.
int callsLeft = 0;
LONG WINAPI RefusedSetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                            DWORD size) {
    if (--callsLeft == 0) return ERROR_ACCESS_DENIED;
    return RegSetValueExW(key, name, reserved, type, data, size);
}
LONG WINAPI RefusedDeleteTree(HKEY key, LPCWSTR subkey) {
    if (--callsLeft == 0) return ERROR_ACCESS_DENIED;
    return RegDeleteTreeW(key, subkey);
}
// A failure that leaves the thread's last error at 0, as some calls do.
DWORD WINAPI NoPathNoError(HMODULE, LPWSTR, DWORD) {
    SetLastError(ERROR_SUCCESS);
    return 0;
}
HRESULT WINAPI UnregistersThenFails(REFGUID library, WORD major, WORD minor, LCID locale,
                                    SYSKIND kind) {
    UnRegisterTypeLib(library, major, minor, locale, kind);
    return TYPE_E_REGISTRYACCESS;
}
HRESULT WINAPI FailsAtOnce(REFGUID, WORD, WORD, LCID, SYSKIND) { return TYPE_E_CANTLOADLIBRARY; }

// Allocations of the DLL from the given size up are refused once the grants are used up.
std::size_t smallest = 1;
int grantsLeft = 0;
void* __cdecl ScarceMalloc(size_t size) {
    if (size >= smallest && grantsLeft-- <= 0) return nullptr;
    return std::malloc(size);
}

// zorvan.dll loaded from path; FreeLibrary at the end.
class LoadedServer {
public:
    explicit LoadedServer(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
    ~LoadedServer() {
        if (module_) FreeLibrary(module_);
    }
    LoadedServer(const LoadedServer&) = delete;
    LoadedServer& operator=(const LoadedServer&) = delete;
    HMODULE module() const { return module_; }
    std::wstring path() const {
        wchar_t path[MAX_PATH] = L"";
        GetModuleFileNameW(module_, path, MAX_PATH);
        return path;
    }
    HRESULT Call(const char* name) const {
        auto call = reinterpret_cast<ServerCall>(GetProcAddress(module_, name));
        return call ? call() : E_NOTIMPL;
    }

private:
    HMODULE module_;
};

} // namespace part_way_again

// Registered from one folder, a copy in another folder registers, and is refused after the type
// library (at each later write in turn, or by the library's own registration failing after it
// wrote): the class and the type library stay exactly as they were, the library's path included.
TEST(Registration, ARegistrationFromANewPathRefusedPartWayLeavesEverythingAsItWas) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    host::TempDir dir;
    const std::wstring copy = CopyOfThePlugin(dir);
    const std::vector<std::wstring> before = RegistrationState();
    ASSERT_EQ(lstrcmpiW(ServerPath().c_str(), dll.c_str()), 0) << host::Utf8(ServerPath());
    ASSERT_EQ(lstrcmpiW(LibraryPath().c_str(), dll.c_str()), 0) << host::Utf8(LibraryPath());

    HRESULT registered = E_FAIL;
    {
        LoadedServer server(copy);
        ASSERT_NE(server.module(), nullptr);
        ASSERT_EQ(lstrcmpiW(server.path().c_str(), copy.c_str()), 0) << host::Utf8(server.path());
        const auto expectAsBefore = [&](const std::string& what) {
            const std::vector<std::wstring> after = RegistrationState();
            EXPECT_EQ(lstrcmpiW(ServerPath().c_str(), dll.c_str()), 0)
                << what << ": the class's server is " << host::Utf8(ServerPath());
            EXPECT_EQ(lstrcmpiW(LibraryPath().c_str(), dll.c_str()), 0)
                << what << ": the type library's path is " << host::Utf8(LibraryPath());
            EXPECT_TRUE(after == before) << what << Difference(before, after);
            if (after != before) { // the next case starts from the registration again
                ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
            }
        };
        {
            host::ImportPatch patch(server.module(), "RegisterTypeLib",
                                    reinterpret_cast<void*>(&part_way::WritesThenFails));
            ASSERT_TRUE(patch.applied());
            EXPECT_EQ(server.Call("DllRegisterServer"), SELFREG_E_TYPELIB);
        }
        expectAsBefore("the type library's registration failing part-way");
        {
            host::ImportPatch patch(server.module(), "GetModuleFileNameW",
                                    reinterpret_cast<void*>(&NoPathNoError));
            ASSERT_TRUE(patch.applied());
            const HRESULT hr = server.Call("DllRegisterServer");
            EXPECT_TRUE(FAILED(hr)) << "0x" << std::hex << hr;
        }
        expectAsBefore("the module's path failing without an error code");
        // Refuse each write after the type library in turn, until none is left to refuse.
        int refused = 0;
        for (int call = 1; call < 100; ++call) {
            callsLeft = call;
            {
                host::ImportPatch patch(server.module(), "RegSetValueExW",
                                        reinterpret_cast<void*>(&RefusedSetValue));
                ASSERT_TRUE(patch.applied());
                registered = server.Call("DllRegisterServer");
            }
            if (callsLeft > 0) break; // the registration made fewer writes: none was refused
            ++refused;
            EXPECT_EQ(registered, E_ACCESSDENIED) << "write " << call;
            expectAsBefore("write " + std::to_string(call) + " refused");
        }
        EXPECT_GE(refused, 8) << "the class and its ProgID take eight values";
    }
    // With nothing refused the copy registers, so the cases above did register from a new path.
    EXPECT_EQ(registered, S_OK);
    EXPECT_EQ(lstrcmpiW(ServerPath().c_str(), copy.c_str()), 0) << host::Utf8(ServerPath());
    EXPECT_EQ(lstrcmpiW(LibraryPath().c_str(), copy.c_str()), 0) << host::Utf8(LibraryPath());
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    EXPECT_EQ(RegistrationState(), before);
}

// An unregistration refused part-way (at each deletion in turn) puts back what it removed, so an
// uninstaller that stops on the failure leaves a working registration; this holds also when the
// system's own removal of the type library fails, part-way or at once, as it does when the file
// the library was registered from is gone.
TEST(Registration, AnUnregistrationRefusedPartWayLeavesEverythingRegistered) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    const struct {
        const char* name;
        void* libraryRemoval; // in place of UnRegisterTypeLib, or none
    } cases[] = {
        {"the library removed by the system", nullptr},
        {"the system's removal failing part-way", reinterpret_cast<void*>(&UnregistersThenFails)},
        {"the system's removal failing at once", reinterpret_cast<void*>(&FailsAtOnce)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
        const std::vector<std::wstring> before = RegistrationState();
        ASSERT_FALSE(before.empty());
        LoadedServer server(dll);
        ASSERT_NE(server.module(), nullptr);
        HRESULT unregistered = E_FAIL;
        int refused = 0;
        for (int call = 1; call < 100; ++call) {
            callsLeft = call;
            {
                std::optional<host::ImportPatch> libraryRemoval;
                if (c.libraryRemoval) {
                    libraryRemoval.emplace(server.module(), "UnRegisterTypeLib", c.libraryRemoval);
                    ASSERT_TRUE(libraryRemoval->applied());
                }
                host::ImportPatch patch(server.module(), "RegDeleteTreeW",
                                        reinterpret_cast<void*>(&RefusedDeleteTree));
                ASSERT_TRUE(patch.applied());
                unregistered = server.Call("DllUnregisterServer");
            }
            if (callsLeft > 0) break;
            ++refused;
            EXPECT_EQ(unregistered, E_ACCESSDENIED) << c.name << ", deletion " << call;
            const std::vector<std::wstring> after = RegistrationState();
            EXPECT_TRUE(after == before)
                << c.name << ", deletion " << call << Difference(before, after);
            if (after != before) {
                ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
            }
        }
        EXPECT_GE(refused, 2) << c.name << ": the class and the ProgID are deleted";
        EXPECT_EQ(unregistered, S_OK) << c.name;
        const std::vector<std::wstring> left = RegistrationState();
        EXPECT_TRUE(left.empty()) << c.name << Difference({}, left);
    }
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

// A copy registered from another folder and deleted since: unregistering through the copy that
// is left removes everything, the type library's registration included.
TEST(Registration, AnUnregistrationRemovesALibraryWhoseFileIsGone) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    {
        host::TempDir dir;
        const std::wstring copy = CopyOfThePlugin(dir);
        ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + copy + L"\""), 0u);
        ASSERT_EQ(lstrcmpiW(LibraryPath().c_str(), copy.c_str()), 0) << host::Utf8(LibraryPath());
        ASSERT_TRUE(DeleteFileW(copy.c_str()));
    }
    EXPECT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    const std::vector<std::wstring> left = RegistrationState();
    EXPECT_TRUE(left.empty()) << Difference({}, left);
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

// Another copy's unregistration is no unregistration of this one: with the plug-in registered
// from its folder, a copy in another folder unregisters (through regsvr32 /u and by calling it)
// and answers S_OK with every key and value as it was; the registered copy's own unregistration
// then removes everything.
TEST(Registration, UnregisteringAnotherCopyLeavesTheRegistrationAlone) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    host::TempDir dir;
    const std::wstring copy = CopyOfThePlugin(dir);
    const std::vector<std::wstring> before = RegistrationState();
    ASSERT_FALSE(before.empty());

    EXPECT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + copy + L"\""), 0u);
    std::vector<std::wstring> after = RegistrationState();
    EXPECT_TRUE(after == before) << "regsvr32 /u of the copy" << Difference(before, after);
    {
        LoadedServer server(copy);
        ASSERT_NE(server.module(), nullptr);
        EXPECT_EQ(server.Call("DllUnregisterServer"), S_OK);
    }
    after = RegistrationState();
    EXPECT_TRUE(after == before) << "the copy's DllUnregisterServer" << Difference(before, after);

    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    const std::vector<std::wstring> left = RegistrationState();
    EXPECT_TRUE(left.empty()) << Difference({}, left);
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

// The registration names this very file, but not as this module spells its path, or it lacks
// part of what it wrote: the unregistration removes all of it, in both views of the registry.
TEST(Registration, AnUnregistrationRemovesItsOwnRegistrationHoweverItIsSpelled) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    const std::wstring folder = dll.substr(0, dll.find_last_of(L'\\'));
    const std::wstring folderName = folder.substr(folder.find_last_of(L'\\') + 1);
    std::wstring upper = dll;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    const struct {
        const char* name;
        std::wstring server;  // written as the class's server and the library's path, if any
        bool libraryKeysGone; // the library's own keys deleted by hand
    } cases[] = {
        {"in other letter case", upper, false},
        {"through its parent folder", folder + L"\\..\\" + folderName + L"\\zorvan.dll", false},
        {"without the library's own keys", L"", true},
    };
    const std::wstring serverKey = L"CLSID\\" + Guid(CLSID_zorvan) + L"\\InprocServer32";
    const std::wstring libraryKey = L"TypeLib\\" + Guid(LIBID_zorvansong);
    for (const auto& c : cases) {
        ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
        if (!c.server.empty()) {
            for (const std::wstring& key : {serverKey, libraryKey + L"\\1.0\\0\\win32"})
                ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ,
                                          c.server.c_str(),
                                          static_cast<DWORD>((c.server.size() + 1) * 2)),
                          ERROR_SUCCESS)
                    << c.name;
            ASSERT_EQ(ServerPath(), c.server) << c.name;
            ASSERT_EQ(LibraryPath(), c.server) << c.name;
        }
        if (c.libraryKeysGone)
            for (const REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY)}) {
                HKEY key = nullptr;
                if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libraryKey.c_str(), 0, KEY_ALL_ACCESS | view,
                                  &key) != ERROR_SUCCESS)
                    continue;
                RegDeleteTreeW(key, nullptr);
                RegCloseKey(key);
                ASSERT_EQ(RegDeleteKeyExW(HKEY_CLASSES_ROOT, libraryKey.c_str(), view, 0),
                          ERROR_SUCCESS);
            }
        {
            LoadedServer server(dll);
            ASSERT_NE(server.module(), nullptr);
            EXPECT_EQ(server.Call("DllUnregisterServer"), S_OK) << c.name;
        }
        const std::vector<std::wstring> left = RegistrationState();
        EXPECT_TRUE(left.empty()) << c.name << Difference({}, left);
    }
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

// Memory runs out at each allocation in turn of a registration from a new path and of an
// unregistration of that copy: each call answers E_OUTOFMEMORY (no C++ exception reaches the
// caller) and leaves the registration as it was, until one has all the memory it needs.
TEST(Registration, MemoryRunningOutAtAnyPointOfRegisteringOrUnregisteringChangesNothing) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    host::TempDir dir;
    const std::wstring copy = CopyOfThePlugin(dir);
    const std::vector<std::wstring> registered = RegistrationState();

    const struct {
        std::wstring path;
        const char* call;
    } cases[] = {{copy, "DllRegisterServer"}, {copy, "DllUnregisterServer"}};
    for (const auto& c : cases) {
        const std::vector<std::wstring> before = RegistrationState();
        LoadedServer server(c.path);
        ASSERT_NE(server.module(), nullptr);
        HRESULT hr = E_OUTOFMEMORY;
        int refusals = 0;
        {
            host::ImportPatch patch(server.module(), "malloc",
                                    reinterpret_cast<void*>(&ScarceMalloc));
            ASSERT_TRUE(patch.applied());
            // The first refusal spares the runtime's own first allocations on this thread (its
            // exception state); after it, all but the runtime's smallest count: the threads
            // library makes each of its mutexes, the exception pool's among them, on first use
            // with an allocation under 32 bytes, and cannot fail it.
            smallest = 256;
            grantsLeft = 0;
            hr = server.Call(c.call);
            EXPECT_EQ(hr, E_OUTOFMEMORY) << c.call << " with no large allocation granted";
            smallest = 32;
            for (int grants = 0; hr == E_OUTOFMEMORY && grants < 10000; ++grants) {
                grantsLeft = grants;
                hr = server.Call(c.call);
                if (hr != E_OUTOFMEMORY) break;
                ++refusals;
                const std::vector<std::wstring> after = RegistrationState();
                ASSERT_TRUE(after == before) << c.call << " refused after " << grants
                                             << " allocations" << Difference(before, after);
            }
        }
        EXPECT_EQ(hr, S_OK) << c.call;
        EXPECT_GT(refusals, 10) << c.call << " allocates as it goes";
    }
    EXPECT_TRUE(RegistrationState().empty()) << "the last call unregistered";
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    EXPECT_EQ(RegistrationState(), registered);
}
