#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "core/custom_text_file/custom_text_file_win32.h"
#include "core/wide_calls.h"
#include "core/win32_handles.h"

namespace zorvan_win32 {

namespace {

constexpr CustomTextStep kNotSaved = CustomTextStep::Save;

// Attributes a replaced template keeps; the others belong to the new file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The time one save gives other programs to close the file: at most about a second in all on the
// clock, in short pauses, whichever step meets them. The host's window does not answer meanwhile,
// and a pause may last longer than asked (Sleep(20) lasts about 31 ms on Windows' default timer),
// so the end is a time, not a number of pauses.
class OneSecondForOthers {
public:
    // After an open failed: when another program's handle refused it and the second lasts,
    // pauses and says to try again.
    bool PauseBeforeRetryingOpen(DWORD error) {
        return error == ERROR_SHARING_VIOLATION && PauseIfTimeLeft();
    }
    // After the rename failed: Windows refuses to replace a target that another program has open
    // with a sharing violation, or with access denied when that program shares no deleting.
    bool PauseBeforeRetryingRename(DWORD error) {
        return (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) &&
               PauseIfTimeLeft();
    }

private:
    bool PauseIfTimeLeft() {
        const ULONGLONG now = GetTickCount64();
        if (now >= end_) return false;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kPause, end_ - now)));
        return true;
    }

    static constexpr ULONGLONG kBudget = 1000; // milliseconds
    static constexpr ULONGLONG kPause = 20;
    const ULONGLONG end_ = GetTickCount64() + kBudget;
};

std::u16string FolderOf(const std::u16string& path) {
    return path.substr(0, path.find_last_of(u'\\') + 1);
}

// The name a save gives its new file: "zv", six upper-case hex digits, ".tmp".
bool IsTemporaryFileName(std::wstring_view name) {
    if (name.size() != 12 || name.substr(0, 2) != L"zv" || name.substr(8) != L".tmp") return false;
    return std::all_of(name.begin() + 2, name.begin() + 8, [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
    });
}

bool DeleteThroughHandle(HANDLE file) {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
}

// Deletes the new files that earlier saves left when their host died. Only a regular file of
// exactly that name, with one name, that no one has open: opening it with no sharing fails while
// anyone (a save in progress, a scanner) holds it. Links are opened as themselves, never
// followed, and skipped. Nothing here fails the save.
void DeleteLeftoverTemporaryFiles(const std::u16string& folder) {
    WIN32_FIND_DATAW found{};
    // The basic search leaves out short names, which "?" would match too.
    const UniqueFindHandle search(FindFirstFileExW(Wide(folder + u"zv??????.tmp"), FindExInfoBasic,
                                                   &found, FindExSearchNameMatch, nullptr, 0));
    if (!search) return;
    do {
        if (!IsTemporaryFileName(found.cFileName) ||
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        const UniqueHandle file(CreateFileW(Wide(folder + std::u16string(Utf16(found.cFileName))),
                                            DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) continue;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info) || info.nNumberOfLinks != 1 ||
            (info.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
            continue;
        DeleteThroughHandle(file.get());
    } while (FindNextFileW(search.get(), &found));
}

// Opening the target for writing and deleting is what decides whether this user may replace it:
// rules that deny either refuse it at once; a program that shares neither is waited for. A link
// is opened as itself, never followed, since the rename replaces the link: one whose target is
// gone is replaced like any file.
void ProbeReplaceAccess(const std::u16string& target, OneSecondForOthers& wait) {
    for (;;) {
        const UniqueHandle probe(CreateFileW(Wide(target), FILE_WRITE_DATA | DELETE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
        if (probe) return;
        const DWORD error = GetLastError();
        if (!wait.PauseBeforeRetryingOpen(error)) ThrowFileError(kNotSaved, target, error);
    }
}

// A file's access list, read from the target and put on the new file before it takes the
// target's name. Whether the list was protected from inheritance goes with it: put back as
// unprotected, a list whose inheritance the user switched off would get its folder's entries
// again; as protected, one that inherits would stop following its folder.
class AccessRules {
public:
    // Empty when the rules cannot be read, or when the target is a link: the new file then keeps
    // its folder's rules rather than those of a file that whoever made the link chose.
    static AccessRules ReadFrom(const std::u16string& path) {
        AccessRules rules;
        const UniqueHandle file(CreateFileW(Wide(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!file || !GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return rules;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &rules.dacl_, nullptr, &descriptor) != ERROR_SUCCESS)
            return rules;
        rules.descriptor_.reset(descriptor);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (GetSecurityDescriptorControl(descriptor, &control, &revision))
            rules.protected_ = (control & SE_DACL_PROTECTED) != 0;
        return rules;
    }

    // Best effort: a file whose rules cannot be set is saved all the same.
    void ApplyTo(HANDLE file) const {
        if (!descriptor_) return;
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
        SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl_, nullptr);
    }

private:
    UniqueLocalMemory descriptor_;
    PACL dacl_ = nullptr; // inside descriptor_
    bool protected_ = false;
};

// The new file of a save, open with every access the save needs and sharing nothing but reading:
// no other program can write, rename or delete it, while a load that opens the template just
// after the rename, before this handle is closed, still reads it. Deleted
// through its handle when it goes out of scope, unless it has been renamed over the target, so
// no failure on the way can leave it behind.
class TemporaryFile {
public:
    // A new file beside target whose name is no longer than the template's own. A name that is
    // taken, or that a deleted file still holds until its last handle closes (Windows refuses
    // that one with access denied), is passed over for the next.
    static TemporaryFile CreateBeside(const std::u16string& target, DWORD attributes) {
        static std::atomic<unsigned> counter{0};
        const std::u16string folder = FolderOf(target);
        const unsigned seed = GetCurrentProcessId() * 2654435761u + GetTickCount();
        DWORD error = ERROR_FILE_EXISTS;
        for (int attempt = 0; attempt < 64; ++attempt) {
            wchar_t file[16];
            // At most six digits: 12 characters and the NUL always fit, so it cannot fail.
            (void)swprintf(file, 16, L"zv%06X.tmp", (seed + ++counter) & 0xFFFFFF);
            const std::u16string name = folder + std::u16string(Utf16(file));
            HANDLE created =
                CreateFileW(Wide(name), GENERIC_WRITE | DELETE | WRITE_DAC | READ_CONTROL,
                            FILE_SHARE_READ, nullptr, CREATE_NEW, attributes, nullptr);
            error = GetLastError();
            if (created != INVALID_HANDLE_VALUE) return TemporaryFile(UniqueHandle(created));
            if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) break;
        }
        ThrowFileError(kNotSaved, target, error, FailedOn::Folder);
    }
    ~TemporaryFile() {
        if (handle_ && !renamed_) DeleteThroughHandle(handle_.get());
    }
    TemporaryFile(TemporaryFile&& other) noexcept
        : handle_(std::move(other.handle_)), renamed_(other.renamed_) {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;

    void WriteAndFlush(std::string_view bytes, const std::u16string& target) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            DWORD written = 0;
            if (!WriteFile(handle_.get(), bytes.data() + done, chunk, &written, nullptr))
                ThrowFileError(kNotSaved, target);
            if (written == 0) ThrowFileError(kNotSaved, target, ERROR_WRITE_FAULT);
            done += written;
        }
        if (!FlushFileBuffers(handle_.get())) ThrowFileError(kNotSaved, target);
    }

    void TakeRules(const AccessRules& rules) const { rules.ApplyTo(handle_.get()); }

    // Renames this very file over target. A target that another program has open for a moment
    // (a load, a scanner) refuses; that is over soon.
    void RenameOver(const std::u16string& target, OneSecondForOthers& wait) {
        const std::size_t nameBytes = target.size() * sizeof(wchar_t);
        const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t);
        std::vector<ULONGLONG> buffer((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(nameBytes);
        // The buffer is zeroed, so the name ends with its NUL.
        std::copy(target.begin(), target.end(), reinterpret_cast<char16_t*>(rename->FileName));
        while (!SetFileInformationByHandle(handle_.get(), FileRenameInfo, rename,
                                           static_cast<DWORD>(size))) {
            const DWORD error = GetLastError();
            if (!wait.PauseBeforeRetryingRename(error)) ThrowRenameRefused(target, error);
        }
        renamed_ = true;
    }

private:
    // Access denied to the end means another program holding the target, unless the target has
    // become what the probe refuses at once since: read-only, or a folder.
    [[noreturn]] static void ThrowRenameRefused(const std::u16string& target, DWORD error) {
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(Wide(target));
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                if (attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowIsFolder(kNotSaved, target);
                if (attributes & FILE_ATTRIBUTE_READONLY) ThrowReadOnly(kNotSaved, target);
            }
        }
        ThrowFileError(kNotSaved, target, error, FailedOn::Rename);
    }

    explicit TemporaryFile(UniqueHandle handle) : handle_(std::move(handle)) {}
    UniqueHandle handle_;
    bool renamed_ = false;
};

} // namespace

void ReplaceCustomTextFile(const std::u16string& target, std::string_view bytes) {
    OneSecondForOthers wait;
    // Only a target that is not there is a new file; one that cannot be examined is a failure,
    // not a reason to drop its attributes and rules.
    const DWORD attributes = GetFileAttributesW(Wide(target));
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            ThrowFileError(kNotSaved, target, error, FailedOn::File);
    }
    AccessRules rules;
    if (exists) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowIsFolder(kNotSaved, target);
        if (attributes & FILE_ATTRIBUTE_READONLY) ThrowReadOnly(kNotSaved, target);
        ProbeReplaceAccess(target, wait);
        rules = AccessRules::ReadFrom(target);
    }
    DeleteLeftoverTemporaryFiles(FolderOf(target));

    TemporaryFile temp = TemporaryFile::CreateBeside(
        target,
        exists ? (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL);
    temp.WriteAndFlush(bytes, target);
    if (exists) temp.TakeRules(rules);
    temp.RenameOver(target, wait);
}

} // namespace zorvan_win32
