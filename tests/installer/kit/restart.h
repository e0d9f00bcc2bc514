#pragma once
// What Windows does at its next start: the file operations it was asked to carry out
// (PendingFileRenameOperations), read, set and applied as a restart would.

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace installer_kit {

constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The renames and deletes Windows is to carry out at its next start, in their order: pairs of
// names in the NT form ("\??\C:\..."), the second empty for a delete.
inline std::vector<std::wstring> PendingOperations() {
    std::vector<wchar_t> data(65536, L'\0');
    DWORD size = static_cast<DWORD>((data.size() - 2) * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations",
                     RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return {};
    std::vector<std::wstring> names;
    const wchar_t* end = data.data() + size / sizeof(wchar_t);
    for (const wchar_t* p = data.data(); p < end; p += wcslen(p) + 1) names.emplace_back(p);
    // A multi-string ends in an empty string, which is not the name of an operation.
    while (names.size() % 2 != 0 && !names.empty() && names.back().empty()) names.pop_back();
    return names;
}

inline std::wstring Win32Name(std::wstring nt) {
    if (nt.rfind(L"\\??\\", 0) == 0) nt.erase(0, 4);
    return nt;
}

// What Windows does at its next start: each scheduled operation, in order (a delete of a folder
// removes it when it is empty; "!" before the new name replaces a file there), then the value is
// gone.
inline void ApplyPendingOperations() {
    const std::vector<std::wstring> names = PendingOperations();
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        const std::wstring from = Win32Name(names[i]);
        if (names[i + 1].empty()) {
            if (!DeleteFileW(from.c_str())) RemoveDirectoryW(from.c_str());
        } else {
            const bool replace = names[i + 1][0] == L'!';
            const std::wstring to = Win32Name(names[i + 1].substr(replace ? 1 : 0));
            MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
        }
    }
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations");
}

// The restart after an uninstall that found the DLL in use, and then what the uninstall in place

// Windows' pending operations set to names (pairs, as PendingOperations gives them).
// (Windows also carries out those of PendingFileRenameOperations2, value names it.)
inline void SetPendingOperations(const std::vector<std::wstring>& names,
                                 const wchar_t* value = L"PendingFileRenameOperations") {
    std::wstring data;
    for (const std::wstring& name : names) data += name + L'\0';
    data += L'\0';
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, value, 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// An uninstall by an earlier uninstaller, while the host had the DLL loaded, left Windows to
// delete "zorvan.dll" by that name at its next start (and its folder): a zorvan.dll installed
// before the restart would go with it. The setup program changes nothing and says to restart
// first, however the name is written among the operations; once Windows has restarted, it

} // namespace installer_kit
