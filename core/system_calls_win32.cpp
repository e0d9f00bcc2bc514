#include "core/system_calls.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/custom_text_file/custom_text_file_win32.h"
#include "core/wide_calls.h"
#include "core/win32_handles.h"

namespace zorvan_sys {

namespace {

using zorvan_core::CustomTextStep;
using zorvan_win32::BufferFill;
using zorvan_win32::FillGrowing;
using zorvan_win32::ThrowFileError;
using zorvan_win32::Wide;

int CheckedLength(std::size_t size) {
    if (size > 0x7FFFFFFF) throw std::bad_alloc();
    return static_cast<int>(size);
}

// The first read of a title takes this many characters; only a longer title costs more calls.
constexpr std::size_t kFirstTitleRead = 512;

} // namespace

std::optional<std::u16string> ReadPlayerWindowText() {
    HWND window = FindWindowW(L"ZORVAN2000_CLASS", nullptr);
    if (!window) return std::nullopt;
    // GetWindowTextW copies at most capacity - 1 characters and a NUL; a title that fills that
    // may be longer, so it is read again into a buffer as long as the whole title.
    return FillGrowing<std::u16string>(kFirstTitleRead, [&](char16_t* buffer,
                                                            std::size_t capacity) {
        const int copied = GetWindowTextW(window, Wide(buffer), CheckedLength(capacity));
        if (copied < 0 || static_cast<std::size_t>(copied) + 1 < capacity)
            return BufferFill::Fitted(static_cast<std::size_t>(copied < 0 ? 0 : copied));
        return BufferFill::NeedsRoom(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1);
    });
}

RegistryValue ReadHostPluginDirValue() {
    RegistryValue value;
    zorvan_win32::UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varnock\\Quibbel2", 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return value;
    value.outcome = RegistryValue::Outcome::ValueMissing;
    DWORD type = 0;
    // The data is exactly the bytes returned, with or without a terminator.
    const std::optional<std::string> data = FillGrowing<std::string>(
        MAX_PATH * sizeof(wchar_t), [&](char* buffer, std::size_t capacity) {
            DWORD size = static_cast<DWORD>(capacity);
            const LONG status = RegQueryValueExW(key.get(), L"PluginDir", nullptr, &type,
                                                 reinterpret_cast<BYTE*>(buffer), &size);
            if (status == ERROR_SUCCESS) return BufferFill::Fitted(size);
            if (status == ERROR_MORE_DATA) return BufferFill::NeedsRoom(size);
            return BufferFill::Failed();
        });
    if (!data) return value;
    // Only whole characters; an odd last byte is not one.
    value.data.assign(data->size() / 2, u'\0');
    std::copy_n(data->data(), value.data.size() * 2, reinterpret_cast<char*>(value.data.data()));
    value.type = type;
    value.outcome = RegistryValue::Outcome::Read;
    return value;
}

std::u16string ExpandEnvironment(std::u16string_view text) {
    const std::u16string source(text);
    // ExpandEnvironmentStringsW counts the NUL in what it needs and in what it wrote.
    const std::optional<std::u16string> expanded =
        FillGrowing<std::u16string>(source.size() + 1, [&](char16_t* buffer, std::size_t capacity) {
            const DWORD needed =
                ExpandEnvironmentStringsW(Wide(source), Wide(buffer), static_cast<DWORD>(capacity));
            if (needed == 0) return BufferFill::Failed();
            if (needed <= capacity) return BufferFill::Fitted(needed - 1);
            return BufferFill::NeedsRoom(needed);
        });
    return expanded ? *expanded : source;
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
    const int length = CheckedLength(text.size());
    // The UTF-8 code page takes neither flag nor default character; the others report a
    // character they could not convert.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* reportDefault = utf8 ? nullptr : &usedDefault;
    const int needed =
        WideCharToMultiByte(CP_ACP, flags, Wide(text), length, nullptr, 0, nullptr, reportDefault);
    if (needed <= 0 || usedDefault) return std::nullopt;
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, flags, Wide(text), length, out.data(), needed, nullptr,
                        reportDefault);
    // Exactly: the bytes give back the very same text.
    if (usedDefault || FromAnsi(out) != text) return std::nullopt;
    return out;
}

std::u16string ToLower(std::u16string_view text) {
    if (text.empty()) return {};
    const int length = CheckedLength(text.size());
    const int needed =
        LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, Wide(text), length, nullptr, 0);
    if (needed <= 0) return std::u16string(text);
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, Wide(text), length, Wide(out), needed);
    return out;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Wide(a), CheckedLength(a.size()),
                          Wide(b), CheckedLength(b.size())) == CSTR_EQUAL;
}

std::u16string FullPath(std::u16string_view path) {
    const std::u16string source(path);
    // GetFullPathNameW needs room for the NUL; it returns the length without it once it fits.
    const std::optional<std::u16string> full =
        FillGrowing<std::u16string>(MAX_PATH, [&](char16_t* buffer, std::size_t capacity) {
            const DWORD got =
                GetFullPathNameW(Wide(source), static_cast<DWORD>(capacity), Wide(buffer), nullptr);
            if (got == 0) return BufferFill::Failed();
            if (got < capacity) return BufferFill::Fitted(got);
            return BufferFill::NeedsRoom(got);
        });
    if (!full) ThrowFileError(CustomTextStep::FormPath, source);
    return *full;
}

void ReplaceCustomTextFile(std::u16string_view path, std::string_view bytes) {
    zorvan_win32::ReplaceCustomTextFile(std::u16string(path), bytes);
}

std::string ReadCustomTextFile(std::u16string_view path) {
    return zorvan_win32::ReadCustomTextFile(std::u16string(path));
}

} // namespace zorvan_sys
