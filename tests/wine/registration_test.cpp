// Registration as an installer does it: regsvr32 writes the class, its ProgID, the in-process
// server and the type library, machine-wide under HKEY_LOCAL_MACHINE\Software\Classes, and
// regsvr32 /u removes all of it. The tests read and write that key by name: the merged
// HKEY_CLASSES_ROOT would also show a user's own classes on Windows.

#include <gtest/gtest.h>

#include <olectl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <optional>
#include <thread>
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

// A key of the machine's classes, as a path under HKEY_LOCAL_MACHINE.
std::wstring Machine(const std::wstring& path) { return L"Software\\Classes\\" + path; }

// Whether the classes of root (the machine's, or with HKEY_CURRENT_USER the user's own) hold path.
bool KeyExists(const std::wstring& path, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, Machine(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::optional<std::wstring> Value(const std::wstring& path, const wchar_t* name) {
    wchar_t data[1024] = L"";
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, Machine(path).c_str(), name, RRF_RT_REG_SZ, nullptr, data,
                     &size) != ERROR_SUCCESS)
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

    // From nothing registered, so every value read below is this registration's own.
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    for (const std::wstring& key : RegistrationKeys()) ASSERT_FALSE(KeyExists(key)) << key;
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
    const std::wstring interfaceKey = L"Interface\\" + Guid(IID__zorvan);
    for (const wchar_t* proxy : {L"\\ProxyStubClsid", L"\\ProxyStubClsid32"})
        EXPECT_EQ(Value(interfaceKey + proxy, nullptr), L"{00020424-0000-0000-C000-000000000046}")
            << host::Utf8(proxy);
    EXPECT_EQ(Value(interfaceKey + L"\\TypeLib", nullptr), Guid(LIBID_zorvansong));
    EXPECT_EQ(Value(interfaceKey + L"\\TypeLib", L"Version"), L"1.0");

    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    for (const std::wstring& key : RegistrationKeys()) EXPECT_FALSE(KeyExists(key)) << key;
    CLSID found{};
    EXPECT_NE(CLSIDFromProgID(L"zorvansong.zorvan", &found), S_OK);

    // Unregistering twice is harmless; registering again restores everything for later tests.
    EXPECT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    for (const std::wstring& key : RegistrationKeys()) EXPECT_TRUE(KeyExists(key)) << key;
}

// The keys name the type library by the version, language and platform that the library in the
// DLL carries, so a new version of the library cannot be registered under the old one's name.
TEST(Registration, TheLibrarysKeysNameTheVersionAndLanguageItCarries) {
    const std::wstring dll = host::PluginDllPath();
    zorvan_win32::ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLibEx(dll.c_str(), REGKIND_NONE, library.put()), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    const TLIBATTR carried = *attributes;
    library->ReleaseTLibAttr(attributes);
    EXPECT_TRUE(IsEqualGUID(carried.guid, LIBID_zorvansong));
    EXPECT_EQ(carried.syskind, SYS_WIN32);
    wchar_t version[16] = L"", language[16] = L"";
    swprintf(version, 16, L"%x.%x", carried.wMajorVerNum, carried.wMinorVerNum);
    swprintf(language, 16, L"%lx", static_cast<unsigned long>(carried.lcid));

    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    const std::optional<std::wstring> path = Value(L"TypeLib\\" + Guid(LIBID_zorvansong) + L"\\" +
                                                       version + L"\\" + language + L"\\win32",
                                                   nullptr);
    ASSERT_TRUE(path.has_value()) << "no entry for version " << host::Utf8(version) << ", language "
                                  << host::Utf8(language);
    EXPECT_EQ(lstrcmpiW(path->c_str(), dll.c_str()), 0) << host::Utf8(*path);
    EXPECT_EQ(Value(L"Interface\\" + Guid(IID__zorvan) + L"\\TypeLib", L"Version"), version);
    EXPECT_EQ(Value(L"CLSID\\" + Guid(CLSID_zorvan) + L"\\Version", nullptr), version);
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

// The plug-in registered from its own folder (registered: regsvr32's exit code), and a copy of it
// in a folder of the test's own.
struct RegisteredWithACopy {
    const std::wstring dll = host::PluginDllPath();
    const DWORD registered = host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\"");
    host::TempDir dir;
    const std::wstring copy = CopyOfThePlugin(dir);
};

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

// A key the registration must write that refuses writing, as the machine's classes refuse a user
// who is not an administrator: regsvr32 fails, the call reports that cause, and what it wrote
// before is taken back, so nothing changes. The type library's key is the first it writes, the
// ProgID's the last.
TEST(Registration, AccessDeniedIsReportedAndWhatWasWrittenIsTakenBack) {
    const std::wstring dll = host::PluginDllPath();
    for (const std::wstring& deniedKey :
         {std::wstring(L"zorvansong.zorvan"), L"TypeLib\\" + Guid(LIBID_zorvansong)}) {
        const std::string name = host::Utf8(deniedKey);
        ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Machine(deniedKey).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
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
        const bool refused = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Machine(deniedKey).c_str(), 0,
                                           KEY_WRITE, &probe) == ERROR_ACCESS_DENIED;
        if (probe) RegCloseKey(probe);

        HRESULT hr = S_OK;
        DWORD exitCode = 0;
        if (refused) {
            exitCode = host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\"");
            HMODULE module = LoadLibraryW(dll.c_str());
            ASSERT_NE(module, nullptr);
            auto registerServer =
                reinterpret_cast<ServerCall>(GetProcAddress(module, "DllRegisterServer"));
            hr = registerServer();
            FreeLibrary(module);
        }

        // Give the key its access back and register for the tests that follow.
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Machine(deniedKey).c_str(), 0, WRITE_DAC, &key),
                  ERROR_SUCCESS);
        SetSecurityDescriptorDacl(&sd, FALSE, nullptr, FALSE);
        RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
        RegCloseKey(key);
        std::vector<std::wstring> left;
        for (const std::wstring& registered : RegistrationKeys())
            if (registered != deniedKey && KeyExists(registered)) left.push_back(registered);
        DWORD subkeys = 1, values = 1;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Machine(deniedKey).c_str(), 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr);
            RegCloseKey(key);
        }
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Machine(deniedKey).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Machine(deniedKey).c_str());
        ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);

        if (!refused) GTEST_SKIP() << "this system does not refuse registry access by key security";
        EXPECT_NE(exitCode, 0u) << name << ": regsvr32 reported success";
        EXPECT_EQ(hr, E_ACCESSDENIED) << name;
        EXPECT_TRUE(left.empty()) << name << ": left behind: " << host::Utf8(left.front());
        EXPECT_EQ(subkeys + values, 0u) << name << ": the refused key was written";
    }
}

// The type library's keys are written first: a registration refused at any key it creates, the
// library's among them, answers with the refusal and leaves nothing registered.
namespace part_way {
int createsLeft = 0;
LONG WINAPI RefusedCreateKey(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR keyClass,
                             DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                             PHKEY result, DWORD* disposition) {
    if (--createsLeft == 0) return ERROR_ACCESS_DENIED;
    return RegCreateKeyExW(key, subkey, reserved, keyClass, options, access, security, result,
                           disposition);
}
} // namespace part_way

TEST(Registration, ARegistrationRefusedAtAnyKeyItCreatesIsTakenBack) {
    const std::wstring dll = host::PluginDllPath();
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    ASSERT_FALSE(KeyExists(L"TypeLib\\" + Guid(LIBID_zorvansong)));
    HRESULT hr = E_FAIL;
    int refused = 0;
    std::vector<std::string> left;
    {
        HMODULE module = LoadLibraryW(dll.c_str());
        ASSERT_NE(module, nullptr);
        auto registerServer =
            reinterpret_cast<ServerCall>(GetProcAddress(module, "DllRegisterServer"));
        for (int call = 1; call < 200; ++call) {
            part_way::createsLeft = call;
            {
                host::ImportPatch patch(module, "RegCreateKeyExW",
                                        reinterpret_cast<void*>(&part_way::RefusedCreateKey));
                ASSERT_TRUE(patch.applied());
                hr = registerServer();
            }
            if (part_way::createsLeft > 0) break; // fewer keys made: none was refused
            ++refused;
            if (hr != E_ACCESSDENIED)
                left.push_back("key " + std::to_string(call) + ": " + std::to_string(hr));
            for (const std::wstring& key : RegistrationKeys())
                if (KeyExists(key))
                    left.push_back("key " + std::to_string(call) + ": " + host::Utf8(key));
            if (!left.empty()) break;
        }
        FreeLibrary(module);
    }
    const bool registered = hr == S_OK && KeyExists(L"TypeLib\\" + Guid(LIBID_zorvansong));
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    EXPECT_TRUE(left.empty()) << left.front();
    // The library's version key and below, the interface and its three subkeys, in two views; the
    // class and its ProgID.
    EXPECT_GE(refused, 20);
    EXPECT_TRUE(registered) << "with nothing refused the registration writes everything";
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
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Machine(root).c_str(), 0, KEY_READ | view, &key) !=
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
std::wstring LibraryPathKey() { return L"TypeLib\\" + Guid(LIBID_zorvansong) + L"\\1.0\\0\\win32"; }
std::wstring LibraryPath() { return Value(LibraryPathKey(), nullptr).value_or(L""); }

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
LONG WINAPI RefusedDeleteKey(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved) {
    if (--callsLeft == 0) return ERROR_ACCESS_DENIED;
    return RegDeleteKeyExW(key, subkey, view, reserved);
}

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
    const RegisteredWithACopy setUp;
    ASSERT_EQ(setUp.registered, 0u);
    const std::wstring &dll = setUp.dll, &copy = setUp.copy;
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
            host::ImportPatch patch(server.module(), "GetModuleFileNameW",
                                    reinterpret_cast<void*>(&NoPathNoError));
            ASSERT_TRUE(patch.applied());
            const HRESULT hr = server.Call("DllRegisterServer");
            EXPECT_TRUE(FAILED(hr)) << "0x" << std::hex << hr;
        }
        expectAsBefore("the module's path failing without an error code");
        // Refuse each write in turn, and each key created or opened for one, until none is left to
        // refuse; the type library's keys come first.
        const struct {
            const char* function;
            void* refusal;
            int calls; // at least, in both views of the type library
        } refusals[] = {
            {"RegSetValueExW", reinterpret_cast<void*>(&RefusedSetValue), 2 * 9 + 8},
            {"RegCreateKeyExW", reinterpret_cast<void*>(&part_way::RefusedCreateKey), 2 * 9 + 8},
        };
        for (const auto& r : refusals) {
            // The last call of the loop before registered the copy.
            ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
            ASSERT_EQ(RegistrationState(), before);
            int refused = 0;
            for (int call = 1; call < 200; ++call) {
                callsLeft = part_way::createsLeft = call;
                {
                    host::ImportPatch patch(server.module(), r.function, r.refusal);
                    ASSERT_TRUE(patch.applied());
                    registered = server.Call("DllRegisterServer");
                }
                if (callsLeft > 0 && part_way::createsLeft > 0) break; // fewer calls: none refused
                ++refused;
                EXPECT_EQ(registered, E_ACCESSDENIED) << r.function << " " << call;
                expectAsBefore(std::string(r.function) + " " + std::to_string(call) + " refused");
            }
            EXPECT_GE(refused, r.calls) << r.function;
        }
    }
    // With nothing refused the copy registers, so the cases above did register from a new path.
    EXPECT_EQ(registered, S_OK);
    EXPECT_EQ(lstrcmpiW(ServerPath().c_str(), copy.c_str()), 0) << host::Utf8(ServerPath());
    EXPECT_EQ(lstrcmpiW(LibraryPath().c_str(), copy.c_str()), 0) << host::Utf8(LibraryPath());
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    EXPECT_EQ(RegistrationState(), before);
}

// An unregistration refused part-way (at each deletion in turn, of a tree's contents or of its
// key) puts back what it removed, so an uninstaller that stops on the failure leaves a working
// registration.
TEST(Registration, AnUnregistrationRefusedPartWayLeavesEverythingRegistered) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    const struct {
        const char* name;
        const char* function; // the deletion refused
        void* refusal;
    } cases[] = {
        {"a tree's contents", "RegDeleteTreeW", reinterpret_cast<void*>(&RefusedDeleteTree)},
        {"a key", "RegDeleteKeyExW", reinterpret_cast<void*>(&RefusedDeleteKey)},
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
                host::ImportPatch patch(server.module(), c.function, c.refusal);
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
        // The library and the interface (in each view that keeps its own; Wine shares one key
        // between the views), the class and the ProgID.
        EXPECT_GE(refused, 5) << c.name;
        EXPECT_EQ(unregistered, S_OK) << c.name;
        const std::vector<std::wstring> left = RegistrationState();
        EXPECT_TRUE(left.empty()) << c.name << Difference({}, left);
    }
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

// A copy registered from another folder and deleted since, its folder still there: unregistering
// through the copy that is left removes everything, the type library's registration included.
TEST(Registration, AnUnregistrationRemovesALibraryWhoseFileIsGone) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    {
        host::TempDir dir; // the folder stays while the unregistration looks at it
        const std::wstring copy = CopyOfThePlugin(dir);
        ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + copy + L"\""), 0u);
        ASSERT_EQ(lstrcmpiW(LibraryPath().c_str(), copy.c_str()), 0) << host::Utf8(LibraryPath());
        ASSERT_TRUE(DeleteFileW(copy.c_str()));
        EXPECT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    }
    const std::vector<std::wstring> left = RegistrationState();
    EXPECT_TRUE(left.empty()) << Difference({}, left);
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

// A key of the machine's classes deleted with everything below it, in one view.
void DeleteKeyTree(const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Machine(path).c_str(), 0, KEY_ALL_ACCESS | view, &key) !=
        ERROR_SUCCESS)
        return;
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Machine(path).c_str(), view, 0);
}

void SetString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, Machine(key).c_str(), name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS)
        << host::Utf8(key);
}

// The type library also holds entries that are not this copy's: another version's, another
// language's, another platform's, or an interface that another library or version names. This
// copy's unregistration removes its own entry and each key above it that nothing else is left in,
// and leaves those entries and what they stand in exactly as they were; refused at any deletion,
// it changes nothing at all.
TEST(Registration, AnUnregistrationRemovesOnlyThisCopysEntryOfTheTypeLibrary) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    const std::wstring library = L"TypeLib\\" + Guid(LIBID_zorvansong);
    const std::wstring version = library + L"\\1.0";
    const std::wstring interfaceKey = L"Interface\\" + Guid(IID__zorvan);
    const std::wstring otherLibrary = L"{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    const struct {
        const char* name;
        std::vector<std::pair<std::wstring, std::wstring>> others; // key, default value
        const wchar_t* interfaceVersion;                           // written over ours, if any
        std::vector<std::wstring> kept, gone; // keys of ours besides the others' own
    } cases[] = {
        {"another version",
         {{library + L"\\2.0", L"another version"},
          {library + L"\\2.0\\0\\win32", L"C:\\B\\zorvan.dll"}},
         nullptr,
         {library},
         {version, interfaceKey}},
        {"another platform",
         {{version + L"\\0\\win64", L"C:\\B\\zorvan.dll"}},
         nullptr,
         {version + L"\\0", version + L"\\FLAGS", version + L"\\HELPDIR", interfaceKey},
         {version + L"\\0\\win32"}},
        {"another language",
         {{version + L"\\409\\win32", L"C:\\B\\zorvan.dll"}},
         nullptr,
         {version + L"\\FLAGS", version + L"\\HELPDIR", interfaceKey},
         {version + L"\\0"}},
        {"a value another program keeps in the library's key",
         {{library, L"another program's"}},
         nullptr,
         {library},
         {version, interfaceKey}},
        {"the interface another library's",
         {{interfaceKey + L"\\TypeLib", otherLibrary}},
         nullptr,
         {interfaceKey + L"\\ProxyStubClsid32"},
         {library}},
        {"the interface another version's",
         {},
         L"2.0",
         {interfaceKey + L"\\ProxyStubClsid32"},
         {library}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u) << c.name;
        for (const auto& [key, value] : c.others) SetString(key, nullptr, value);
        if (c.interfaceVersion)
            SetString(interfaceKey + L"\\TypeLib", L"Version", c.interfaceVersion);
        const std::vector<std::wstring> before = RegistrationState();
        {
            LoadedServer server(dll);
            ASSERT_NE(server.module(), nullptr);
            HRESULT hr = E_FAIL;
            int refused = 0;
            for (int call = 1; call < 100; ++call) {
                callsLeft = call;
                {
                    host::ImportPatch patch(server.module(), "RegDeleteTreeW",
                                            reinterpret_cast<void*>(&RefusedDeleteTree));
                    ASSERT_TRUE(patch.applied());
                    hr = server.Call("DllUnregisterServer");
                }
                if (callsLeft > 0) break;
                ++refused;
                EXPECT_EQ(hr, E_ACCESSDENIED) << c.name << ", deletion " << call;
                const std::vector<std::wstring> after = RegistrationState();
                ASSERT_TRUE(after == before)
                    << c.name << ", deletion " << call << " refused" << Difference(before, after);
            }
            EXPECT_GE(refused, 3) << c.name;
            EXPECT_EQ(hr, S_OK) << c.name;
        }
        const std::vector<std::wstring> after = RegistrationState();
        for (const auto& [key, value] : c.others)
            EXPECT_EQ(Value(key, nullptr), value) << c.name << ": " << host::Utf8(key);
        if (c.interfaceVersion) {
            EXPECT_EQ(Value(interfaceKey + L"\\TypeLib", L"Version"), c.interfaceVersion) << c.name;
        }
        for (const std::wstring& key : c.kept)
            EXPECT_TRUE(KeyExists(key)) << c.name << ": removed " << host::Utf8(key);
        for (const std::wstring& key : c.gone)
            EXPECT_FALSE(KeyExists(key)) << c.name << ": left " << host::Utf8(key);
        EXPECT_FALSE(KeyExists(L"CLSID\\" + Guid(CLSID_zorvan))) << c.name;
        for (const std::wstring& line : after)
            EXPECT_NE(std::find(before.begin(), before.end(), line), before.end())
                << c.name << ": new " << host::Utf8(line);

        for (const REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY)})
            for (const std::wstring& key : {library, interfaceKey}) DeleteKeyTree(key, view);
    }
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

// A registration naming a file that cannot be judged (on a drive that is not mounted, in a
// folder that does not exist, or by a path relative to some current folder) may be another
// copy's that is only out of reach: unregistering this copy answers S_OK and leaves it as it is.
TEST(Registration, AnUnregistrationLeavesARegistrationItCannotJudge) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    wchar_t unmounted[] = L"?:\\Apps\\zorvan.dll";
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Z'; letter >= L'D' && unmounted[0] == L'?'; --letter)
        if ((drives & (1u << (letter - L'A'))) == 0) unmounted[0] = letter;
    ASSERT_NE(unmounted[0], L'?') << "every drive letter is in use";
    host::TempDir dir; // holds no zorvan.dll
    const std::wstring dllFolder = dll.substr(0, dll.find_last_of(L'\\'));
    const struct {
        const char* name;
        std::wstring path;
        std::wstring currentFolder; // of the test and of regsvr32; empty: as it is
    } cases[] = {
        {"a drive that is not mounted", unmounted, L""},
        {"a folder that does not exist", dir.file(L"gone\\zorvan.dll"), L""},
        {"a relative path, no such file in the current folder", L".\\zorvan.dll", dir.path()},
        {"a relative path, this very file in the current folder", L"zorvan.dll", dllFolder},
        {"a path relative to a drive's current folder", L"C:zorvan.dll", L""},
    };
    wchar_t startFolder[MAX_PATH] = L"";
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, startFolder), 0u);
    const std::wstring serverKey = L"CLSID\\" + Guid(CLSID_zorvan) + L"\\InprocServer32";
    for (const auto& c : cases) {
        ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u) << c.name;
        for (const std::wstring& key : {serverKey, LibraryPathKey()})
            SetString(key, nullptr, c.path);
        const std::vector<std::wstring> before = RegistrationState();
        if (!c.currentFolder.empty()) {
            ASSERT_TRUE(SetCurrentDirectoryW(c.currentFolder.c_str()));
        }
        EXPECT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u) << c.name;
        std::vector<std::wstring> after = RegistrationState();
        EXPECT_TRUE(after == before) << c.name << ", regsvr32 /u" << Difference(before, after);
        HRESULT hr = E_FAIL;
        {
            LoadedServer server(dll);
            hr = server.Call("DllUnregisterServer");
        }
        ASSERT_TRUE(SetCurrentDirectoryW(startFolder));
        EXPECT_EQ(hr, S_OK) << c.name;
        after = RegistrationState();
        EXPECT_TRUE(after == before) << c.name << ", called" << Difference(before, after);
    }
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

// Another copy's unregistration is no unregistration of this one: with the plug-in registered
// from its folder, a copy in another folder unregisters (through regsvr32 /u and by calling it)
// and answers S_OK with every key and value as it was; the registered copy's own unregistration
// then removes everything.
TEST(Registration, UnregisteringAnotherCopyLeavesTheRegistrationAlone) {
    using namespace part_way_again;
    const RegisteredWithACopy setUp;
    ASSERT_EQ(setUp.registered, 0u);
    const std::wstring &dll = setUp.dll, &copy = setUp.copy;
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
                ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, Machine(key).c_str(), nullptr, REG_SZ,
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
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Machine(libraryKey).c_str(), 0,
                                  KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
                    continue;
                RegDeleteTreeW(key, nullptr);
                RegCloseKey(key);
                ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Machine(libraryKey).c_str(), view, 0),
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
    const RegisteredWithACopy setUp;
    ASSERT_EQ(setUp.registered, 0u);
    const std::wstring &dll = setUp.dll, &copy = setUp.copy;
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

// --- machine-wide: the machine's classes, never the merged view or the user's classes --------

namespace machine_wide {

// A user's own keys of the plug-in under HKEY_CURRENT_USER\Software\Classes, as a registration
// for that user alone would leave them, removed again at the end.
class UsersOwnClasses {
public:
    UsersOwnClasses() {
        // Only keys this fixture makes are removed again: none of the plug-in's may be there
        // before, and of the folders above them those it creates.
        for (const std::wstring& root : Roots()) ours_ = ours_ && !Exists(root);
        if (!ours_) return;
        for (const wchar_t* parent : {L"CLSID", L"TypeLib", L"Interface"})
            if (!Exists(parent)) madeParents_.emplace_back(parent);
        const std::wstring clsid = L"CLSID\\" + Guid(CLSID_zorvan);
        const std::pair<std::wstring, std::wstring> values[] = {
            {L"zorvansong.zorvan", L"the user's own ProgID"},
            {clsid, L"the user's own class"},
            {clsid + L"\\InprocServer32", L"C:\\Users\\someone\\zorvan.dll"},
            {L"TypeLib\\" + Guid(LIBID_zorvansong) + L"\\1.0", L"the user's own library"},
            {L"Interface\\" + Guid(IID__zorvan), L"the user's own interface"},
        };
        for (const auto& [key, value] : values)
            ok_ = ok_ && RegSetKeyValueW(
                             HKEY_CURRENT_USER, User(key).c_str(), nullptr, REG_SZ, value.c_str(),
                             static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
    }
    ~UsersOwnClasses() {
        if (!ours_) return;
        for (const std::wstring& key : Roots()) {
            RegDeleteTreeW(HKEY_CURRENT_USER, User(key).c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, User(key).c_str());
        }
        for (const std::wstring& parent : madeParents_) // only when empty
            RegDeleteKeyW(HKEY_CURRENT_USER, User(parent).c_str());
    }
    UsersOwnClasses(const UsersOwnClasses&) = delete;
    UsersOwnClasses& operator=(const UsersOwnClasses&) = delete;
    bool ok() const { return ours_ && ok_; }

    // Every key and value of them, one line each.
    static std::vector<std::wstring> State() {
        std::vector<std::wstring> lines;
        for (const std::wstring& root : Roots()) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, User(root).c_str(), 0, KEY_READ, &key) !=
                ERROR_SUCCESS)
                continue;
            part_way_again::Dump(key, root, lines);
            RegCloseKey(key);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

private:
    static std::wstring User(const std::wstring& key) { return L"Software\\Classes\\" + key; }
    static bool Exists(const std::wstring& key) { return KeyExists(key, HKEY_CURRENT_USER); }
    static std::vector<std::wstring> Roots() {
        return {L"zorvansong.zorvan", L"CLSID\\" + Guid(CLSID_zorvan),
                L"TypeLib\\" + Guid(LIBID_zorvansong), L"Interface\\" + Guid(IID__zorvan)};
    }
    bool ours_ = true, ok_ = true;
    std::vector<std::wstring> madeParents_;
};

} // namespace machine_wide

// A user's own classes hold keys of the plug-in (its class, ProgID, library and interface):
// regsvr32 writes every key into the machine's classes and nothing into the user's, and
// regsvr32 /u removes every key from the machine's classes and leaves the user's as they were.
// (Wine does not merge the two into HKEY_CLASSES_ROOT as Windows does, so this alone would not
// catch a write through the merged view: the next test does.)
TEST(Registration, RegistrationIsMachineWideAndLeavesTheUsersOwnClassesAlone) {
    using namespace part_way_again;
    const std::wstring dll = host::PluginDllPath();
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    const std::vector<std::wstring> registered = RegistrationState();
    ASSERT_FALSE(registered.empty());
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    ASSERT_TRUE(RegistrationState().empty());
    {
        machine_wide::UsersOwnClasses user;
        ASSERT_TRUE(user.ok());
        const std::vector<std::wstring> users = machine_wide::UsersOwnClasses::State();
        ASSERT_EQ(users.size(), 11u) << "six keys, five of them with a value";

        EXPECT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
        std::vector<std::wstring> after = machine_wide::UsersOwnClasses::State();
        EXPECT_TRUE(after == users) << "the user's classes, registered" << Difference(users, after);
        after = RegistrationState();
        EXPECT_TRUE(after == registered)
            << "the machine's classes, registered" << Difference(registered, after);

        EXPECT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
        after = machine_wide::UsersOwnClasses::State();
        EXPECT_TRUE(after == users)
            << "the user's classes, unregistered" << Difference(users, after);
        after = RegistrationState();
        EXPECT_TRUE(after.empty())
            << "the machine's classes, unregistered" << Difference({}, after);
    }
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
}

namespace machine_wide {

// Each registry call of the DLL that names a root key of its own (a predefined key, not a key it
// opened) is written down unless it names a key under HKEY_LOCAL_MACHINE\Software\Classes.
std::vector<std::string> strayCalls;
int setValuesLeft = -1, deleteTreesLeft = -1; // the call refused, counting down; -1: none

bool Predefined(HKEY key) {
    const auto value = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(key));
    return value >= 0x80000000u && value <= 0x8000000Fu;
}
void Check(const char* function, HKEY key, LPCWSTR subkey) {
    if (!Predefined(key)) return;
    constexpr wchar_t classes[] = L"Software\\Classes\\";
    if (key == HKEY_LOCAL_MACHINE && subkey && _wcsnicmp(subkey, classes, wcslen(classes)) == 0)
        return;
    char root[16];
    snprintf(root, sizeof root, "%08lX",
             static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(key)));
    strayCalls.push_back(std::string(function) + " on root " + root + " " +
                         host::Utf8(subkey ? subkey : L"(none)"));
}

LONG WINAPI OpenKey(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
    Check("RegOpenKeyExW", key, subkey);
    return RegOpenKeyExW(key, subkey, options, access, result);
}
LONG WINAPI CreateKey(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR keyClass, DWORD options,
                      REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                      DWORD* disposition) {
    Check("RegCreateKeyExW", key, subkey);
    return RegCreateKeyExW(key, subkey, reserved, keyClass, options, access, security, result,
                           disposition);
}
LONG WINAPI GetValue(HKEY key, LPCWSTR subkey, LPCWSTR name, DWORD flags, DWORD* type, void* data,
                     DWORD* size) {
    Check("RegGetValueW", key, subkey);
    return RegGetValueW(key, subkey, name, flags, type, data, size);
}
LONG WINAPI DeleteKey(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved) {
    Check("RegDeleteKeyExW", key, subkey);
    return RegDeleteKeyExW(key, subkey, view, reserved);
}
LONG WINAPI DeleteTree(HKEY key, LPCWSTR subkey) {
    Check("RegDeleteTreeW", key, subkey);
    if (deleteTreesLeft > 0 && --deleteTreesLeft == 0) return ERROR_ACCESS_DENIED;
    return RegDeleteTreeW(key, subkey);
}
LONG WINAPI SetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                     DWORD size) {
    Check("RegSetValueExW", key, nullptr);
    if (setValuesLeft > 0 && --setValuesLeft == 0) return ERROR_ACCESS_DENIED;
    return RegSetValueExW(key, name, reserved, type, data, size);
}
LONG WINAPI QueryValue(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                       DWORD* size) {
    Check("RegQueryValueExW", key, nullptr);
    return RegQueryValueExW(key, name, reserved, type, data, size);
}
LONG WINAPI DeleteValue(HKEY key, LPCWSTR name) {
    Check("RegDeleteValueW", key, nullptr);
    return RegDeleteValueW(key, name);
}
LONG WINAPI EnumKey(HKEY key, DWORD index, LPWSTR name, DWORD* length, DWORD* reserved,
                    LPWSTR keyClass, DWORD* classLength, FILETIME* written) {
    Check("RegEnumKeyExW", key, nullptr);
    return RegEnumKeyExW(key, index, name, length, reserved, keyClass, classLength, written);
}
LONG WINAPI EnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* length, DWORD* reserved,
                      DWORD* type, BYTE* data, DWORD* size) {
    Check("RegEnumValueW", key, nullptr);
    return RegEnumValueW(key, index, name, length, reserved, type, data, size);
}
LONG WINAPI QueryInfo(HKEY key, LPWSTR keyClass, DWORD* classLength, DWORD* reserved,
                      DWORD* subkeys, DWORD* longestSubkey, DWORD* longestClass, DWORD* values,
                      DWORD* longestValueName, DWORD* largestValue, DWORD* security,
                      FILETIME* written) {
    Check("RegQueryInfoKeyW", key, nullptr);
    return RegQueryInfoKeyW(key, keyClass, classLength, reserved, subkeys, longestSubkey,
                            longestClass, values, longestValueName, largestValue, security,
                            written);
}

} // namespace machine_wide

// Every registry call of a registration, an unregistration and the undo of each (refused
// part-way) names a key under HKEY_LOCAL_MACHINE\Software\Classes or one it opened there: none
// goes through HKEY_CLASSES_ROOT, the view Windows merges with the user's classes, or reaches
// the user's classes. The DLL imports no registry function the test does not watch, and none of
// the type library registry functions, which go through HKEY_CLASSES_ROOT.
TEST(Registration, EveryRegistryCallNamesTheMachinesClasses) {
    using namespace part_way_again;
    namespace m = machine_wide;
    const RegisteredWithACopy setUp;
    ASSERT_EQ(setUp.registered, 0u);
    const std::wstring &dll = setUp.dll, &copy = setUp.copy;
    const std::vector<std::wstring> registered = RegistrationState();
    {
        LoadedServer server(copy);
        ASSERT_NE(server.module(), nullptr);
        const std::pair<const char*, void*> watched[] = {
            {"RegOpenKeyExW", reinterpret_cast<void*>(&m::OpenKey)},
            {"RegCreateKeyExW", reinterpret_cast<void*>(&m::CreateKey)},
            {"RegGetValueW", reinterpret_cast<void*>(&m::GetValue)},
            {"RegDeleteKeyExW", reinterpret_cast<void*>(&m::DeleteKey)},
            {"RegDeleteTreeW", reinterpret_cast<void*>(&m::DeleteTree)},
            {"RegSetValueExW", reinterpret_cast<void*>(&m::SetValue)},
            {"RegQueryValueExW", reinterpret_cast<void*>(&m::QueryValue)},
            {"RegDeleteValueW", reinterpret_cast<void*>(&m::DeleteValue)},
            {"RegEnumKeyExW", reinterpret_cast<void*>(&m::EnumKey)},
            {"RegEnumValueW", reinterpret_cast<void*>(&m::EnumValue)},
            {"RegQueryInfoKeyW", reinterpret_cast<void*>(&m::QueryInfo)},
            {"RegCloseKey", nullptr}, // names no key
        };
        for (const std::string& name : host::ImportedNames(server.module())) {
            if (name.find("Reg") == std::string::npos && name.find("TypeLib") == std::string::npos)
                continue;
            const bool isWatched = name == "LoadTypeLibEx" || // reads the file, not the registry
                                   std::any_of(std::begin(watched), std::end(watched),
                                               [&](const auto& w) { return name == w.first; });
            EXPECT_TRUE(isWatched) << name << " is imported and not watched by this test";
        }
        std::vector<std::unique_ptr<host::ImportPatch>> patches;
        for (const auto& [name, replacement] : watched) {
            if (!replacement) continue;
            patches.push_back(
                std::make_unique<host::ImportPatch>(server.module(), name, replacement));
            EXPECT_TRUE(patches.back()->applied()) << name;
        }
        m::strayCalls.clear();
        // Registered from the folder of the tests: the copy's registration, refused at its
        // tenth write and so taken back, then whole; its unregistration, refused at its third
        // deletion and so taken back, then whole.
        m::setValuesLeft = 10;
        EXPECT_EQ(server.Call("DllRegisterServer"), E_ACCESSDENIED);
        m::setValuesLeft = -1;
        EXPECT_EQ(server.Call("DllRegisterServer"), S_OK);
        EXPECT_EQ(lstrcmpiW(ServerPath().c_str(), copy.c_str()), 0) << host::Utf8(ServerPath());
        m::deleteTreesLeft = 3;
        EXPECT_EQ(server.Call("DllUnregisterServer"), E_ACCESSDENIED);
        EXPECT_EQ(lstrcmpiW(ServerPath().c_str(), copy.c_str()), 0) << host::Utf8(ServerPath());
        m::deleteTreesLeft = -1;
        EXPECT_EQ(server.Call("DllUnregisterServer"), S_OK);
        EXPECT_TRUE(RegistrationState().empty());
        EXPECT_TRUE(m::strayCalls.empty())
            << m::strayCalls.size() << " calls, the first: " << m::strayCalls.front();
    }
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    EXPECT_EQ(RegistrationState(), registered);
}

// --- the type library's keys at work: a call from another apartment ---------------------------

namespace other_apartment {

struct Answers {
    HRESULT created = E_FAIL;
    bool proxy = false; // the host got a proxy, not the object itself
    HRESULT early = E_FAIL;
    std::wstring earlyName;
    long earlyCommands = -1;
    HRESULT late = E_FAIL;
    std::wstring lateName;
    long lateTags = -1;
};

// A host in a multithreaded apartment creates the plug-in (apartment-threaded: COM creates it in
// an apartment of its own and hands over a proxy, which the automation marshaller builds from
// the registered interface and type library) and calls it early-bound through the vtable and
// late-bound through IDispatch.
Answers FromTheMultithreadedApartment() {
    Answers answers;
    std::thread([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        {
            zorvan_win32::ComPtr<_zorvan> plugin;
            answers.created = host_kit::CreatePlugin(IID__zorvan, plugin);
            if (SUCCEEDED(answers.created)) {
                zorvan_win32::ComPtr<IClientSecurity> security;
                answers.proxy =
                    SUCCEEDED(plugin->QueryInterface(IID_IClientSecurity, security.put_void()));
                BSTR name = nullptr;
                long commands = 0, tags = 0;
                VARIANT_BOOL result = VARIANT_FALSE;
                answers.early = plugin->GetPublishInfo(&name, &commands, &tags, &result);
                answers.earlyName = host::UniqueBstr::Adopt(name).str();
                answers.earlyCommands = commands;
                host::UniqueBstr lateName;
                long lateCommands = 0;
                answers.late = host::CallByName(plugin.get(), L"GetPublishInfo",
                                                {host::Arg::StringRef(lateName),
                                                 host::Arg::LongRef(lateCommands),
                                                 host::Arg::LongRef(answers.lateTags)})
                                   .hr;
                answers.lateName = lateName.str();
            }
        }
        CoUninitialize();
    }).join();
    return answers;
}

} // namespace other_apartment

// The registration's interface and type library keys are what a call from another apartment
// needs: with them, the host's proxy answers early- and late-bound as the plug-in does; with the
// interface's keys gone, the same host cannot get the plug-in.
TEST(Registration, AHostInAnotherApartmentCallsThePlugInThroughItsRegistration) {
    const std::wstring dll = host::PluginDllPath();
    // From nothing registered, so the keys are this registration's own.
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u \"" + dll + L"\""), 0u);
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    auto plugin = host::CreatePlugin();
    ASSERT_TRUE(plugin);
    host::UniqueBstr name;
    long commands = 0, tags = 0;
    host::CallByName(
        plugin.get(), L"GetPublishInfo",
        {host::Arg::StringRef(name), host::Arg::LongRef(commands), host::Arg::LongRef(tags)});
    ASSERT_FALSE(name.str().empty());

    const other_apartment::Answers answers = other_apartment::FromTheMultithreadedApartment();
    ASSERT_EQ(answers.created, S_OK);
    EXPECT_TRUE(answers.proxy) << "the host was handed the object itself, not a proxy";
    EXPECT_EQ(answers.early, S_OK);
    EXPECT_EQ(answers.earlyName, name.str());
    EXPECT_EQ(answers.earlyCommands, commands);
    EXPECT_EQ(answers.late, S_OK);
    EXPECT_EQ(answers.lateName, name.str());
    EXPECT_EQ(answers.lateTags, tags);

    // Without the interface's keys (in both views) there is no proxy to hand over.
    const std::wstring interfaceKey = Machine(L"Interface\\" + Guid(IID__zorvan));
    for (const REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, interfaceKey.c_str(), 0, KEY_ALL_ACCESS | view,
                          &key) != ERROR_SUCCESS)
            continue;
        RegDeleteTreeW(key, nullptr);
        RegCloseKey(key);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, interfaceKey.c_str(), view, 0);
    }
    const other_apartment::Answers without = other_apartment::FromTheMultithreadedApartment();
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s \"" + dll + L"\""), 0u);
    EXPECT_TRUE(FAILED(without.created) || FAILED(without.early))
        << "the call went through without the interface's registration";
}
