#include "plugin/file_identity.h"

#include <optional>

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

} // namespace

bool IsThisFileOrGone(const std::wstring& registered, const std::wstring& module) {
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

} // namespace zorvan_plugin
