#include "core/file_replace_win32.h"

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "core/failure.h"
#include "core/wide_calls.h"
#include "core/win32_handles.h"

namespace zorvan_win32 {

void ThrowFileError(std::u16string_view what, std::u16string_view path, DWORD error) {
    const std::string code = std::to_string(error);
    std::u16string text(what);
    text += u": ";
    text += path;
    text += u" (Windows error ";
    text.append(code.begin(), code.end());
    text += u").";
    throw zorvan_core::PluginFailure(
        error ? zorvan_core::HresultFromWin32(error) : zorvan_core::kFailUnexpected, text);
}

namespace {

constexpr char16_t kNotReplaced[] = u"The custom announce text file could not be replaced";
constexpr char16_t kNotWritten[] = u"The custom announce text file could not be written";

// Attributes a replaced template keeps; the others belong to the new file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The time one save gives other programs to close the file: about a second in all, in short
// pauses, whichever step meets them. The host's window does not answer meanwhile, so no more.
class WaitForOthers {
public:
    // After a failure that another program's open handle causes, pauses and says to try again,
    // while the save's second lasts.
    bool PauseAfter(DWORD error, bool accessDeniedMeansBusy) {
        const bool busy = error == ERROR_SHARING_VIOLATION ||
                          (accessDeniedMeansBusy && error == ERROR_ACCESS_DENIED);
        if (!busy || pausesLeft_ == 0) return false;
        --pausesLeft_;
        Sleep(kPause);
        return true;
    }

private:
    static constexpr DWORD kPause = 20; // milliseconds
    int pausesLeft_ = 50;
};

// The new file of a save, open for writing: closed and deleted when it goes out of scope, unless
// it has been renamed over the target, so no failure on the way can leave it behind.
class TemporaryFile {
public:
    TemporaryFile(UniqueHandle handle, std::u16string path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    ~TemporaryFile() {
        handle_.reset();
        if (!renamed_) DeleteFileW(Wide(path_));
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    HANDLE handle() const { return handle_.get(); }
    const std::u16string& path() const { return path_; }
    void Close() { handle_.reset(); }
    // The file now is the target: nothing is left to delete.
    void ForgetRenamed() { renamed_ = true; }

private:
    UniqueHandle handle_;
    std::u16string path_;
    bool renamed_ = false;
};

// A new file beside target whose name is no longer than the template's own.
std::optional<TemporaryFile> CreateTemporaryBeside(const std::u16string& target, DWORD attributes) {
    static std::atomic<unsigned> counter{0};
    const std::u16string dir = target.substr(0, target.find_last_of(u'\\') + 1);
    const unsigned seed = GetCurrentProcessId() * 2654435761u + GetTickCount();
    for (int attempt = 0; attempt < 64; ++attempt) {
        wchar_t file[16];
        // At most six digits: 12 characters and the NUL always fit, so it cannot fail.
        (void)swprintf(file, 16, L"zv%06X.tmp", (seed + ++counter) & 0xFFFFFF);
        std::u16string name = dir + std::u16string(Utf16(file));
        UniqueHandle handle(
            CreateFileW(Wide(name), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (handle) return std::optional<TemporaryFile>(std::in_place, std::move(handle), name);
        if (GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

// Opening the target for writing is what decides whether this user may change it: a read-only
// file and rules that deny writing refuse it at once; a program that shares no writing is
// waited for. A rename alone would replace such a file all the same.
void RequireWritable(const std::u16string& target, WaitForOthers& wait) {
    for (;;) {
        const UniqueHandle probe(CreateFileW(Wide(target), FILE_WRITE_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
        if (probe) return;
        const DWORD error = GetLastError();
        if (!wait.PauseAfter(error, false)) ThrowFileError(kNotReplaced, target, error);
    }
}

// A file's access list, kept while the file is replaced and then put on the file that took its
// name, inherited entries staying inherited.
class AccessRules {
public:
    // Empty when the rules cannot be read: the new file then keeps its directory's rules.
    static AccessRules ReadFrom(const std::u16string& path) {
        AccessRules rules;
        const UniqueHandle file(CreateFileW(Wide(path), READ_CONTROL,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return rules;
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
    void ApplyTo(const std::u16string& path) const {
        if (!descriptor_) return;
        const UniqueHandle file(CreateFileW(Wide(path), WRITE_DAC,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return;
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
        SetSecurityInfo(file.get(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl_, nullptr);
    }

private:
    struct LocalFreeDeleter {
        void operator()(void* memory) const { LocalFree(memory); }
    };
    std::unique_ptr<void, LocalFreeDeleter> descriptor_;
    PACL dacl_ = nullptr; // inside descriptor_
    bool protected_ = false;
};

void WriteAll(const TemporaryFile& temp, std::string_view bytes, const std::u16string& target) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(temp.handle(), bytes.data() + done, chunk, &written, nullptr))
            ThrowFileError(kNotWritten, target);
        if (written == 0) ThrowFileError(kNotWritten, target, ERROR_WRITE_FAULT);
        done += written;
    }
    if (!FlushFileBuffers(temp.handle())) ThrowFileError(kNotWritten, target);
}

} // namespace

void ReplaceFileWhole(const std::u16string& target, std::string_view bytes) {
    // Only a target that is not there is a new file; one that cannot be examined is a failure,
    // not a reason to drop its attributes and rules.
    const DWORD attributes = GetFileAttributesW(Wide(target));
    bool exists = true;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            ThrowFileError(u"The custom announce text file could not be examined", target, error);
        exists = false;
    }
    WaitForOthers wait;
    AccessRules rules;
    if (exists) {
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
            ThrowFileError(kNotReplaced, target, ERROR_ACCESS_DENIED);
        RequireWritable(target, wait);
        rules = AccessRules::ReadFrom(target);
    }

    std::optional<TemporaryFile> temp = CreateTemporaryBeside(
        target,
        exists ? (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL);
    if (!temp) ThrowFileError(u"The custom announce text file could not be created", target);
    WriteAll(*temp, bytes, target);
    temp->Close();

    // Under the classic rename, a file that others have open (a load for a moment, a scanner)
    // refuses to be replaced with a sharing violation or access denied; that is over soon.
    while (!MoveFileExW(Wide(temp->path()), Wide(target),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if (!wait.PauseAfter(error, true)) ThrowFileError(kNotReplaced, target, error);
    }
    temp->ForgetRenamed();
    if (exists) rules.ApplyTo(target);
}

} // namespace zorvan_win32
