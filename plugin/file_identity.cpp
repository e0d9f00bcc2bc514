#include "plugin/file_identity.h"

#include <optional>

#include "core/long_path.h"
#include "core/wide_calls.h"
#include "core/win32_handles.h"

namespace zorvan_plugin {

namespace {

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

// Whether the file an absolute path names is known to be gone: the file system answers that no
// such file is there, and the folder it would be in is there and can be listed. A folder that
// is missing or cannot be read (a drive not mounted, a share not reached, a folder it may not
// see) says nothing of the file, which may be another copy's that is only out of reach now.
bool IsGone(const std::wstring& path, DWORD openError) {
    if (openError != ERROR_FILE_NOT_FOUND) return false;
    std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
    if (!folder.empty() && folder.back() == L':')
        folder += L'\\'; // a drive's root, not its current folder
    HANDLE opened = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const zorvan_win32::UniqueHandle handle(opened);
    BY_HANDLE_FILE_INFORMATION info{};
    return handle && GetFileInformationByHandle(handle.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

bool IsThisFileOrGone(const std::wstring& registered, const std::wstring& module) {
    // A path that depends on a current folder cannot be compared: it is another copy's.
    if (!zorvan_core::IsFullyQualifiedPath(zorvan_win32::Utf16(registered))) return false;
    const OpenedFile theirs = OpenToIdentify(registered);
    if (!theirs.handle) {
        if (IsGone(registered, theirs.error)) return true;
        if (theirs.error == ERROR_FILE_NOT_FOUND || theirs.error == ERROR_PATH_NOT_FOUND)
            return false; // out of reach, not known to be gone
    }
    const OpenedFile ours = OpenToIdentify(module);
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (theirs.handle && ours.handle && GetFileInformationByHandle(theirs.handle.get(), &a) &&
        GetFileInformationByHandle(ours.handle.get(), &b))
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
               a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    // A file that exists but cannot be examined: what the two paths say.
    const std::wstring full = FullPath(registered);
    return zorvan_win32::SameText(full, module);
}

} // namespace zorvan_plugin
