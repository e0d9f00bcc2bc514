/*
 * Reads a whole file into a string of raw bytes, with no decoding, and throws through
 * ThrowFileError when a call fails.
 */
#include "core/custom_text_file/custom_text_file_win32.h"

#include "core/wide_calls.h"
#include "core/win32_handles.h"

namespace zorvan_win32 {

std::string ReadCustomTextFile(const std::u16string& path) {
    // Sharing writing and deleting lets this open a just-renamed save whose TemporaryFile handle
    // is still open.
    const UniqueHandle file(CreateFileW(Wide(path), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowFileError(CustomTextStep::Open, path);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) ThrowFileError(CustomTextStep::Read, path);
    // 2147483647 bytes still pass; the limit also keeps the DWORD cast below lossless.
    if (size.QuadPart > 0x7FFFFFFF)
        ThrowFileError(CustomTextStep::TooLarge, path, ERROR_FILE_TOO_LARGE);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                      &got, nullptr))
            ThrowFileError(CustomTextStep::Read, path);
        if (got == 0) break; // shrank while reading
        done += got;
    }
    // Drops the unread zero tail: 100 bytes expected and 60 read give 60.
    bytes.resize(done);
    return bytes;
}

} // namespace zorvan_win32
