// Registration as an installer does it: regsvr32 writes the class, its ProgID, the in-process
// server and the type library, and regsvr32 /u removes all of it.

#include <gtest/gtest.h>

#include "host_support.h"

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

} // namespace
