#include "core/system_calls.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/win32_handles.h"

namespace zorvan_sys {

namespace {

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
wchar_t* Wide(std::u16string& s) { return reinterpret_cast<wchar_t*>(s.data()); }

int CheckedLength(std::size_t size) {
    if (size > 0x7FFFFFFF) throw std::bad_alloc();
    return static_cast<int>(size);
}

// A failed file call: what failed, on which file, and the Windows error, as the host shows it.
[[noreturn]] void ThrowFileError(std::u16string_view what, std::u16string_view path,
                                 DWORD error = GetLastError()) {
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

// The temporary file of a save, open for writing: closed and deleted when it goes out of scope,
// unless it has become the template, so no failure on the way can leave it behind.
class TemporaryFile {
public:
    TemporaryFile(zorvan_win32::UniqueHandle handle, std::wstring path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    ~TemporaryFile() {
        handle_.reset();
        if (!kept_) DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    HANDLE handle() const { return handle_.get(); }
    const std::wstring& path() const { return path_; }
    void Close() { handle_.reset(); }
    void Kept() { kept_ = true; }

private:
    zorvan_win32::UniqueHandle handle_;
    std::wstring path_;
    bool kept_ = false;
};

// Saves of one template file, from any thread or process of this session, take turns, so that
// none of them fails only because another one is replacing the file at that moment. Loads need
// no turn: the replace is a rename, so a load reads the old file or the new one, whole.
class TemplateTurn {
public:
    explicit TemplateTurn(std::u16string_view path) {
        mutex_.reset(CreateMutexW(nullptr, FALSE, NameFor(path).c_str()));
        if (!mutex_) ThrowFileError(u"The custom announce text file could not be locked", path);
        const DWORD waited = WaitForSingleObject(mutex_.get(), 30000);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
            ThrowFileError(u"The custom announce text file stayed busy", path,
                           waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError());
    }
    ~TemplateTurn() { ReleaseMutex(mutex_.get()); }
    TemplateTurn(const TemplateTurn&) = delete;
    TemplateTurn& operator=(const TemplateTurn&) = delete;

private:
    // One name for every spelling of the path: letter case and the long-path prefix aside.
    static std::wstring NameFor(std::u16string_view path) {
        std::u16string key(path);
        if (key.rfind(u"\\\\?\\UNC\\", 0) == 0)
            key = u"\\\\" + key.substr(8);
        else if (key.rfind(u"\\\\?\\", 0) == 0)
            key = key.substr(4);
        CharUpperBuffW(Wide(key), static_cast<DWORD>(key.size()));
        unsigned long long hash = 14695981039346656037ull; // FNV-1a
        for (char16_t c : key) hash = (hash ^ c) * 1099511628211ull;
        wchar_t name[64];
        swprintf(name, 64, L"Local\\zorvan-nowplaying-template-%016llx", hash);
        return name;
    }

    zorvan_win32::UniqueHandle mutex_;
};

// A new file beside target whose name is no longer than the template's own.
std::optional<TemporaryFile> CreateTemporaryBeside(const std::u16string& target, DWORD attributes) {
    static std::atomic<unsigned> counter{0};
    const std::wstring dir(Wide(target), target.find_last_of(u'\\') + 1);
    const unsigned seed = GetCurrentProcessId() * 2654435761u + GetTickCount();
    for (int attempt = 0; attempt < 64; ++attempt) {
        wchar_t file[16];
        swprintf(file, 16, L"zv%06X.tmp", (seed + ++counter) & 0xFFFFFF);
        std::wstring name = dir + file;
        zorvan_win32::UniqueHandle handle(CreateFileW(name.c_str(), GENERIC_WRITE | WRITE_DAC, 0,
                                                      nullptr, CREATE_NEW, attributes, nullptr));
        if (handle) return std::optional<TemporaryFile>(std::in_place, std::move(handle), name);
        if (GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

// The replaced template's access rules go to the file that takes its place, inherited ones
// staying inherited. As with any replace, a file whose rules cannot be read or applied is still
// saved, under the rules of its directory.
void CopyAccessRules(const std::u16string& from, HANDLE to) {
    const zorvan_win32::UniqueHandle source(CreateFileW(
        Wide(from), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr));
    if (!source) return;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(source.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
}

// How long a save waits for others to close the file it replaces: about a second.
constexpr int kRenameAttempts = 50;
constexpr DWORD kRenamePause = 20; // milliseconds

// Attributes a replaced template keeps; the others belong to the new file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The first read of a title takes this many characters; only a longer title costs more calls.
constexpr int kFirstTitleRead = 512;

} // namespace

std::optional<std::u16string> ReadPlayerWindowText() {
    const HWND window = FindWindowW(L"ZORVAN2000_CLASS", nullptr);
    if (!window) return std::nullopt;
    wchar_t first[kFirstTitleRead];
    const int copied = GetWindowTextW(window, first, kFirstTitleRead);
    if (copied < kFirstTitleRead - 1)
        return std::u16string(reinterpret_cast<const char16_t*>(first),
                              static_cast<std::size_t>(std::max(copied, 0)));
    // The title filled the buffer: read it whole, again until it fits (it may grow meanwhile).
    std::u16string text;
    int size = std::max(GetWindowTextLengthW(window) + 1, 2 * kFirstTitleRead);
    for (;;) {
        text.assign(static_cast<std::size_t>(size), u'\0');
        const int got = GetWindowTextW(window, Wide(text), size);
        if (got < size - 1) {
            text.resize(static_cast<std::size_t>(std::max(got, 0)));
            return text;
        }
        if (size > 0x3FFFFFFF) throw std::bad_alloc();
        size *= 2;
    }
}

RegistryValue ReadHostPluginDirValue() {
    RegistryValue value;
    zorvan_win32::UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varnock\\Quibbel2", 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return value;
    value.outcome = RegistryValue::Outcome::ValueMissing;
    DWORD size = 0;
    DWORD type = 0;
    LONG status = RegQueryValueExW(key.get(), L"PluginDir", nullptr, &type, nullptr, &size);
    // The value may grow between the two calls; ask again until it fits.
    std::vector<BYTE> data;
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        data.resize(size);
        DWORD got = size;
        status = RegQueryValueExW(key.get(), L"PluginDir", nullptr, &type, data.data(), &got);
        if (status == ERROR_SUCCESS) {
            // Only whole characters; an odd last byte is not one.
            value.data.assign(reinterpret_cast<const char16_t*>(data.data()), got / 2);
            value.type = type;
            value.outcome = RegistryValue::Outcome::Read;
            break;
        }
        size = got;
    }
    return value;
}

std::u16string ExpandEnvironment(std::u16string_view text) {
    const std::u16string source(text);
    std::u16string out(source.size() + 1, u'\0');
    for (;;) {
        const DWORD needed =
            ExpandEnvironmentStringsW(Wide(source), Wide(out), static_cast<DWORD>(out.size()));
        if (needed == 0) return source;
        if (needed <= out.size()) {
            out.resize(needed - 1);
            return out;
        }
        out.assign(needed, u'\0');
    }
}

void ShowMessageBox(std::u16string_view text, std::u16string_view caption) {
    const std::u16string t(text), c(caption);
    MessageBoxW(GetActiveWindow(), Wide(t), Wide(c), MB_OK);
}

std::u16string FromAnsi(std::string_view ansi) {
    if (ansi.empty()) return {};
    const int length = CheckedLength(ansi.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, Wide(out), needed);
    return out;
}

std::optional<std::string> ToAnsiExactly(std::u16string_view text) {
    if (text.empty()) return std::string();
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = CheckedLength(text.size());
    // The UTF-8 code page takes neither flag nor default character; the others report a
    // character they could not convert.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* reportDefault = utf8 ? nullptr : &usedDefault;
    const int needed =
        WideCharToMultiByte(CP_ACP, flags, wide, length, nullptr, 0, nullptr, reportDefault);
    if (needed <= 0 || usedDefault) return std::nullopt;
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide, length, out.data(), needed, nullptr, reportDefault);
    // Exactly: the bytes give back the very same text.
    if (usedDefault || FromAnsi(out) != text) return std::nullopt;
    return out;
}

std::u16string ToLower(std::u16string_view text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = CheckedLength(text.size());
    const int needed = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, wide, length, nullptr, 0);
    if (needed <= 0) return std::u16string(text);
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, wide, length, Wide(out), needed);
    return out;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE,
                          reinterpret_cast<const wchar_t*>(a.data()), CheckedLength(a.size()),
                          reinterpret_cast<const wchar_t*>(b.data()),
                          CheckedLength(b.size())) == CSTR_EQUAL;
}

std::u16string FullPath(std::u16string_view path) {
    const std::u16string source(path);
    std::u16string full(MAX_PATH, u'\0');
    for (;;) {
        const DWORD needed =
            GetFullPathNameW(Wide(source), static_cast<DWORD>(full.size()), Wide(full), nullptr);
        if (needed == 0) return source;
        if (needed < full.size()) {
            full.resize(needed);
            return full;
        }
        full.assign(needed, u'\0');
    }
}

void ReplaceFileContents(std::u16string_view path, std::string_view bytes) {
    const std::u16string target(path);
    const TemplateTurn turn(target);

    // A read-only file is not to be written, as opening it for writing would refuse; a rename
    // over it would not refuse everywhere.
    const DWORD attributes = GetFileAttributesW(Wide(target));
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        ThrowFileError(u"The custom announce text file could not be replaced", target,
                       ERROR_ACCESS_DENIED);

    std::optional<TemporaryFile> temp = CreateTemporaryBeside(
        target,
        exists ? (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL);
    if (!temp) ThrowFileError(u"The custom announce text file could not be created", target);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(temp->handle(), bytes.data() + done, chunk, &written, nullptr))
            ThrowFileError(u"The custom announce text file could not be written", target);
        if (written == 0)
            ThrowFileError(u"The custom announce text file could not be written", target,
                           ERROR_WRITE_FAULT);
        done += written;
    }
    if (!FlushFileBuffers(temp->handle()))
        ThrowFileError(u"The custom announce text file could not be written", target);
    if (exists) CopyAccessRules(target, temp->handle());
    temp->Close();

    // A load that has the file open for a moment may refuse the rename; it is over soon.
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(temp->path().c_str(), Wide(target),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            attempt == kRenameAttempts)
            ThrowFileError(u"The custom announce text file could not be replaced", target, error);
        Sleep(kRenamePause);
    }
    temp->Kept();
}

std::string ReadFileContents(std::u16string_view path) {
    const std::u16string name(path);
    zorvan_win32::UniqueHandle file(CreateFileW(
        Wide(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowFileError(u"The custom announce text file could not be opened", name);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        ThrowFileError(u"The custom announce text file could not be read", name);
    if (size.QuadPart > 0x7FFFFFFF)
        ThrowFileError(u"The custom announce text file is too large to read", name,
                       ERROR_FILE_TOO_LARGE);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                      &got, nullptr))
            ThrowFileError(u"The custom announce text file could not be read", name);
        if (got == 0) break; // shrank while reading
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

} // namespace zorvan_sys
