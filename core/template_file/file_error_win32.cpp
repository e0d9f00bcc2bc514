/*
 * Turns a failed file operation into a thrown PluginFailure whose text a user can read. The three
 * functions outside the unnamed namespace differ in where the cause comes from: ThrowFileError has
 * it looked up from the Windows error and the place it struck, while the other two bring their own
 * sentence and a fixed ERROR_ACCESS_DENIED. All three end in Throw, which joins the parts and does
 * not return.
 */
#include <string>

#include "core/failure.h"
#include "core/template_file/template_file_win32.h"

namespace zorvan_win32 {

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

[[noreturn]] void Throw(std::u16string_view what, std::u16string_view path, DWORD error,
                        std::u16string_view cause) {
    std::u16string text(what);
    text += u": ";
    text += path;
    // An empty cause is the signal to print the number instead, so an error without wording here,
    // such as 2, ends in "(Windows error 2)."
    if (!cause.empty()) {
        text += u". ";
        text += cause;
    } else {
        const std::string code = std::to_string(error);
        text += u" (Windows error ";
        text.append(code.begin(), code.end());
        text += u").";
    }
    // A zero error holds no failure to convert, so kFailUnexpected takes its place.
    throw zorvan_core::PluginFailure(
        error ? zorvan_core::HresultFromWin32(error) : zorvan_core::kFailUnexpected, text);
}

// The cause of the failures a user meets most and can do something about; empty for the rest.
std::u16string_view CauseInWords(DWORD error, FailedOn on) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        if (on == FailedOn::File)
            return u"Access to the file is denied: your account may not change or replace it.";
        if (on == FailedOn::Folder)
            return u"Access to its folder is denied: your account may not create files there.";
        // Access denied on anything but the file or its folder shares the wording below.
        [[fallthrough]];
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return u"Another program has the file open; close it there and try again.";
    case ERROR_PATH_NOT_FOUND:
        return u"Its folder, the plug-in directory, does not exist.";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return u"The disk is full.";
    case kDiskQuotaExceeded:
        return u"Your disk quota is used up: free some of your space there and try again.";
    case ERROR_WRITE_PROTECT:
        return u"The disk is write-protected.";
    default:
        return {};
    }
}

} // namespace

void ThrowFileError(std::u16string_view what, std::u16string_view path, DWORD error, FailedOn on) {
    Throw(what, path, error, CauseInWords(error, on));
}

void ThrowReadOnly(std::u16string_view what, std::u16string_view path) {
    Throw(what, path, ERROR_ACCESS_DENIED,
          u"The file is marked read-only; clear that in its properties to change it.");
}

void ThrowIsFolder(std::u16string_view what, std::u16string_view path) {
    Throw(what, path, ERROR_ACCESS_DENIED,
          u"That name belongs to a folder, not to a file, so no text can be written to it.");
}

} // namespace zorvan_win32
