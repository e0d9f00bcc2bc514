#pragma once
// Where the plug-in's UTF-16 text meets the wide Windows calls: the same code units seen as
// wchar_t, and one way to read text whose length is known only once a call has filled a buffer.

#include <windows.h>

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan_win32 {

// char16_t and wchar_t are both UTF-16 code units on Windows.
inline const wchar_t* Wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
inline wchar_t* Wide(std::u16string& s) { return reinterpret_cast<wchar_t*>(s.data()); }
inline wchar_t* Wide(char16_t* buffer) { return reinterpret_cast<wchar_t*>(buffer); }
// Not terminated: only for calls that take the length alongside.
inline const wchar_t* Wide(std::u16string_view s) {
    return reinterpret_cast<const wchar_t*>(s.data());
}
inline std::u16string_view Utf16(std::wstring_view s) {
    return {reinterpret_cast<const char16_t*>(s.data()), s.size()};
}

// Equal but for letter case, as Windows compares file and key names (ordinal, not by locale).
inline bool SameText(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// What one call gave in a buffer of a given capacity: the text, when it fitted, is its first
// `length` elements (no terminator); otherwise the capacity to try next, or a failure.
struct BufferFill {
    enum class Outcome { Fitted, NeedsRoom, Failed };
    Outcome outcome;
    std::size_t size; // the length that fitted, or the capacity wanted

    static BufferFill Fitted(std::size_t length) { return {Outcome::Fitted, length}; }
    static BufferFill NeedsRoom(std::size_t capacity) { return {Outcome::NeedsRoom, capacity}; }
    static BufferFill Failed() { return {Outcome::Failed, 0}; }
};

// Calls fill(buffer, capacity) with ever larger buffers until what it reads fits, beginning with
// firstCapacity elements. Each call site states how its function reports "too small" and where
// the terminator goes; the growing, which must also cope with text that grows between two calls,
// is done here once. nullopt when fill fails.
template <class Buffer, class Fill>
std::optional<Buffer> FillGrowing(std::size_t firstCapacity, Fill fill) {
    constexpr std::size_t kMostElements = 0x3FFFFFFF;
    Buffer buffer(firstCapacity, typename Buffer::value_type{});
    for (;;) {
        const BufferFill got = fill(buffer.data(), buffer.size());
        switch (got.outcome) {
        case BufferFill::Outcome::Fitted:
            buffer.resize(got.size < buffer.size() ? got.size : buffer.size());
            return buffer;
        case BufferFill::Outcome::Failed:
            return std::nullopt;
        case BufferFill::Outcome::NeedsRoom:
            break;
        }
        // The room asked for, or twice the room when the call cannot say how much it needs.
        const std::size_t next = got.size > buffer.size() ? got.size : buffer.size() * 2 + 1;
        if (next > kMostElements) throw std::bad_alloc();
        buffer.assign(next, typename Buffer::value_type{});
    }
}

} // namespace zorvan_win32
