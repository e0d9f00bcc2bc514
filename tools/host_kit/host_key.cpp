/*
 * Sets up and removes the registry key that tells the plug-in where its folder is. The setters
 * create the key when needed and write one value, and ScratchPluginDir ties a temporary folder and
 * that key to its own lifetime.
 */
#include "tools/host_kit/host_key.h"

#include "core/win32_handles.h"

namespace host_kit {

namespace host_key {

namespace {
constexpr wchar_t kKey[] = L"SOFTWARE\\Varnock\\Quibbel2";

zorvan_win32::UniqueHkey Create() {
    zorvan_win32::UniqueHkey key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                    nullptr);
    return key;
}
} // namespace

void Remove() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
}

// Creating an existing key merely opens it, so the old one goes first, or an earlier PluginDir
// would survive.
void CreateWithoutValue() {
    Remove();
    Create();
}

void SetPluginDir(const std::wstring& dir) {
    // The extra character is the terminating null: a 4-character path is stored as 5 characters,
    // 10 bytes.
    SetPluginDirWide(REG_SZ, std::wstring(dir.c_str(), dir.size() + 1));
}

void SetPluginDirRaw(DWORD type, const std::string& bytes) {
    RegSetValueExA(Create().get(), "PluginDir", 0, type,
                   reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

void SetPluginDirWide(DWORD type, const std::wstring& chars) {
    RegSetValueExW(Create().get(), L"PluginDir", 0, type,
                   reinterpret_cast<const BYTE*>(chars.data()),
                   static_cast<DWORD>(chars.size() * sizeof(wchar_t)));
}

} // namespace host_key

ScratchPluginDir::ScratchPluginDir(const std::wstring& namePrefix) {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash, and the process id keeps concurrent runs
    // apart.
    path_ = std::wstring(temp) + namePrefix + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
    host_key::SetPluginDir(path_);
}

ScratchPluginDir::~ScratchPluginDir() {
    host_key::Remove();
    // RemoveDirectoryW takes only an empty folder, so the template file has to go first.
    DeleteFileW(templateFile().c_str());
    RemoveDirectoryW(path_.c_str());
}

} // namespace host_kit
