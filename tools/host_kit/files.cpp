/*
 * Lists a folder and reads or writes whole files as raw bytes, with no text conversion; failure to
 * open shows in the return value, not as an exception.
 */
#include "tools/host_kit/files.h"

#include <windows.h>

#include <algorithm>

#include "core/win32_handles.h"

namespace host_kit {

std::vector<std::wstring> NamesIn(const std::wstring& folder) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    // A folder that cannot be listed gives the same empty result as one without entries.
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") out.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // Enumeration order depends on the file system; sorting by code unit makes it stable, with "B"
    // before "a".
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> ReadBytes(const std::wstring& path) {
    // Sharing read and write lets a file be read while another handle has it open for writing.
    const zorvan_win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      OPEN_EXISTING, 0, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    const zorvan_win32::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    // An unopened file short-circuits before WriteFile, and a partial write counts as failure.
    return file &&
           WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}

} // namespace host_kit
