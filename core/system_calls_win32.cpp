#include "core/system_calls.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/win32_handles.h"

namespace zorvan_sys {

namespace {

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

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

// The temporary file of a save: deleted when it goes out of scope, unless it has become the
// template, so no failure on the way can leave it behind.
class TemporaryFile {
public:
    explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::wstring& path() const { return path_; }
    void Kept() { path_.clear(); }

private:
    std::wstring path_;
};

} // namespace

std::optional<std::string> ReadPlayerWindowText() {
    const HWND window = FindWindowA("ZORVAN2000_CLASS", nullptr);
    if (!window) return std::nullopt;
    const int length = GetWindowTextLengthA(window);
    if (length <= 0) return std::string();
    std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(window, buffer.data(), length + 1);
    buffer.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return buffer;
}

RegistryValue ReadHostPluginDirValue() {
    RegistryValue value;
    zorvan_win32::UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnock\\Quibbel2", 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return value;
    value.outcome = RegistryValue::Outcome::ValueMissing;
    DWORD size = 0;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key.get(), "PluginDir", nullptr, &type, nullptr, &size);
    // The value may grow between the two calls; ask again until it fits.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        value.data.resize(size);
        DWORD got = size;
        status = RegQueryValueExA(key.get(), "PluginDir", nullptr, &type,
                                  reinterpret_cast<BYTE*>(value.data.data()), &got);
        if (status == ERROR_SUCCESS) {
            value.data.resize(got);
            value.type = type;
            value.outcome = RegistryValue::Outcome::Read;
            break;
        }
        size = got;
    }
    if (value.outcome != RegistryValue::Outcome::Read) value.data.clear();
    return value;
}

std::string ExpandEnvironment(std::string_view ansi) {
    const std::string source(ansi);
    std::string out(source.size() + 1, '\0');
    for (;;) {
        const DWORD needed =
            ExpandEnvironmentStringsA(source.c_str(), out.data(), static_cast<DWORD>(out.size()));
        if (needed == 0) return source;
        if (needed <= out.size()) {
            out.resize(needed - 1);
            return out;
        }
        out.assign(needed, '\0');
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
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, reinterpret_cast<wchar_t*>(out.data()),
                        needed);
    return out;
}

std::string ToAnsi(std::u16string_view text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = CheckedLength(text.size());
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::u16string ToLower(std::u16string_view text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = CheckedLength(text.size());
    const int needed = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, wide, length, nullptr, 0);
    if (needed <= 0) return std::u16string(text);
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, wide, length,
                 reinterpret_cast<wchar_t*>(out.data()), needed);
    return out;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE,
                          reinterpret_cast<const wchar_t*>(a.data()), CheckedLength(a.size()),
                          reinterpret_cast<const wchar_t*>(b.data()),
                          CheckedLength(b.size())) == CSTR_EQUAL;
}

void ReplaceFileContents(std::u16string_view path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const std::u16string target(path);

    // A read-only file is not to be written, as opening it for writing would refuse; a rename
    // over it would not refuse everywhere.
    const DWORD attributes = GetFileAttributesW(Wide(target));
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        ThrowFileError(u"The custom announce text file could not be replaced", target,
                       ERROR_ACCESS_DENIED);

    TemporaryFile temp(std::wstring(Wide(target)) + L".~" + std::to_wstring(GetCurrentProcessId()) +
                       L"-" + std::to_wstring(counter.fetch_add(1)));
    {
        zorvan_win32::UniqueHandle file(CreateFileW(temp.path().c_str(), GENERIC_WRITE, 0, nullptr,
                                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) ThrowFileError(u"The custom announce text file could not be created", target);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            DWORD written = 0;
            if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
                ThrowFileError(u"The custom announce text file could not be written", target);
            if (written == 0)
                ThrowFileError(u"The custom announce text file could not be written", target,
                               ERROR_WRITE_FAULT);
            done += written;
        }
        if (!FlushFileBuffers(file.get()))
            ThrowFileError(u"The custom announce text file could not be written", target);
    }
    if (!MoveFileExW(temp.path().c_str(), Wide(target),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ThrowFileError(u"The custom announce text file could not be replaced", target);
    temp.Kept();
}

std::string ReadFileContents(std::u16string_view path) {
    const std::u16string name(path);
    zorvan_win32::UniqueHandle file(CreateFileW(Wide(name), GENERIC_READ, FILE_SHARE_READ, nullptr,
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
