#pragma once
// Owning types for the Windows resources the plug-in, its tools and its tests open: one template,
// given the function that closes, frees or releases what it holds, exactly once.

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>

namespace zorvan_win32 {

template <class T>
constexpr bool IsNull(T value) {
    return value == T{};
}

// CreateFile and FindFirstFile report failure with INVALID_HANDLE_VALUE, other calls with null.
inline bool IsNoHandle(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

// Owns one value of T that Close(value) gives back to the system. A value for which IsNone holds
// is held as T{}, "none": it is never closed and tests false. Movable, not copyable.
template <class T, auto Close, auto IsNone = &IsNull<T>>
class UniqueAny {
public:
    UniqueAny() = default;
    explicit UniqueAny(T value) : value_(Owned(value)) {}
    ~UniqueAny() { reset(); }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    explicit operator bool() const { return !IsNone(value_); }
    T get() const { return value_; }
    // Closes what is held, for an out-parameter that fills it anew.
    T* put() {
        reset();
        return &value_;
    }
    // The held value as an in/out parameter: the callee may close it and put another there.
    T* addressof() { return &value_; }
    // Hands the value over to the caller, who closes it.
    T release() { return std::exchange(value_, T{}); }
    void reset(T value = T{}) {
        const T old = std::exchange(value_, Owned(value));
        if (!IsNone(old)) Close(old);
    }

private:
    static T Owned(T value) { return IsNone(value) ? T{} : value; }
    T value_{};
};

using UniqueHkey = UniqueAny<HKEY, &RegCloseKey>;
// A kernel handle; INVALID_HANDLE_VALUE, as CreateFile reports failure, is held as none.
using UniqueHandle = UniqueAny<HANDLE, &CloseHandle, &IsNoHandle>;
using UniqueFindHandle = UniqueAny<HANDLE, &FindClose, &IsNoHandle>;
// Memory that a system call allocated with LocalAlloc for the caller (a security descriptor).
using UniqueLocalMemory = UniqueAny<HLOCAL, &LocalFree>;

class UniqueBstr : public UniqueAny<BSTR, &SysFreeString> {
public:
    UniqueBstr() = default;
    // A copy of text (a null BSTR when out of memory).
    explicit UniqueBstr(std::wstring_view text)
        : UniqueAny(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    // Takes over a BSTR that is the caller's to free.
    static UniqueBstr Adopt(BSTR b) {
        UniqueBstr owned;
        owned.reset(b);
        return owned;
    }
    // A null BSTR is the empty string.
    std::wstring str() const {
        return get() ? std::wstring(get(), SysStringLen(get())) : std::wstring();
    }
};

// What gives a COM interface pointer's reference back.
template <class T>
struct ComReference {
    static void Release(T* p) { p->Release(); }
};

template <class T>
class ComPtr : public UniqueAny<T*, &ComReference<T>::Release> {
    using Base = UniqueAny<T*, &ComReference<T>::Release>;

public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    explicit ComPtr(T* p) : Base(p) {}
    T* operator->() const { return this->get(); }
    void** put_void() { return reinterpret_cast<void**>(this->put()); }
    // A new reference for a caller, as an out-parameter hands it over.
    T* copy() const {
        if (T* p = this->get()) {
            p->AddRef();
            return p;
        }
        return nullptr;
    }
};

} // namespace zorvan_win32
