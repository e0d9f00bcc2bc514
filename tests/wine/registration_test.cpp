// Registration as an installer does it: regsvr32 writes the class, its ProgID, the in-process
// server and the type library, and regsvr32 /u removes all of it.

#include <gtest/gtest.h>

#include <olectl.h>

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
