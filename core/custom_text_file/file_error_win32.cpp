/*
 * Turns failed file calls into a thrown CustomTextFileFailure that carries the step, a copy of the
 * path, a Windows error and a cause. ThrowFileError gets the cause from CauseOf. ThrowReadOnly and
 * ThrowIsFolder name theirs directly, since access denied alone would not tell the two apart.
 */
#include "core/custom_text_file/custom_text_file_win32.h"

namespace zorvan_win32 {

namespace {

using zorvan_core::CustomTextCause;

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

// The causes a user meets most and can do something about; Unknown for the rest.
CustomTextCause CauseOf(DWORD error, FailedOn on) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        if (on == FailedOn::File) return CustomTextCause::FileDenied;
        if (on == FailedOn::Folder) return CustomTextCause::FolderDenied;
        // With FailedOn::Rename, access denied is taken to mean that another program holds the
        // target, so it ends in HeldElsewhere as a sharing violation does.
        [[fallthrough]];
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return CustomTextCause::HeldElsewhere;
    case ERROR_PATH_NOT_FOUND:
        return CustomTextCause::FolderMissing;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return CustomTextCause::DiskFull;
    case kDiskQuotaExceeded:
        return CustomTextCause::QuotaUsedUp;
    case ERROR_WRITE_PROTECT:
        return CustomTextCause::WriteProtected;
    default:
        return CustomTextCause::Unknown;
    }
}

} // namespace

void ThrowFileError(CustomTextStep step, std::u16string_view path, DWORD error, FailedOn on) {
    throw zorvan_core::CustomTextFileFailure(step, std::u16string(path), error, CauseOf(error, on));
}

// The caller may have seen the attribute without any call failing, so the error is fixed here, not
// taken from GetLastError.
void ThrowReadOnly(CustomTextStep step, std::u16string_view path) {
    throw zorvan_core::CustomTextFileFailure(step, std::u16string(path), ERROR_ACCESS_DENIED,
                                             CustomTextCause::ReadOnly);
}

void ThrowIsFolder(CustomTextStep step, std::u16string_view path) {
    throw zorvan_core::CustomTextFileFailure(step, std::u16string(path), ERROR_ACCESS_DENIED,
                                             CustomTextCause::IsFolder);
}

} // namespace zorvan_win32
