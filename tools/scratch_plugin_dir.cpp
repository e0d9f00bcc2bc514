/*
 * Creates a per-process directory and points the host's registry value at it for the object's
 * lifetime. The destructor removes the value, then the template file and the directory.
 */
#include "scratch_plugin_dir.h"

#include <windows.h>

namespace zvclient {

namespace {
constexpr wchar_t kHostKey[] = L"SOFTWARE\\Varnock\\Quibbel2";
}

ScratchPluginDir::ScratchPluginDir(const std::wstring& namePrefix) {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    // The temp path already ends in a backslash; the process id keeps programs running at once
    // apart.
    path_ = std::wstring(temp) + namePrefix + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHostKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        // The size is in bytes and includes the terminating null: 10 characters make 22.
        RegSetValueExW(key, L"PluginDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(path_.c_str()),
                       static_cast<DWORD>((path_.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
}

ScratchPluginDir::~ScratchPluginDir() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHostKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"PluginDir");
        RegCloseKey(key);
    }
    // RemoveDirectoryW takes only an empty directory, so the file goes first.
    DeleteFileW(templateFile().c_str());
    RemoveDirectoryW(path_.c_str());
}

} // namespace zvclient
