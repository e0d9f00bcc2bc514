/*
 * Each class owns one resource and gives it up in its destructor, so an early return cannot leak
 * it. None can be copied, since two owners would free the same resource twice; null means nothing
 * is held.
 */
#pragma once
// Small owning types for the Windows resources the plug-in opens.

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace zorvan_win32 {

class UniqueHkey {
public:
    UniqueHkey() = default;
    ~UniqueHkey() { reset(); }
    UniqueHkey(const UniqueHkey&) = delete;
    UniqueHkey& operator=(const UniqueHkey&) = delete;
    HKEY get() const { return key_; }
    // For calls that return a key through a pointer. The key held before is closed first, so one
    // object can be reused.
    HKEY* put() {
        reset();
        return &key_;
    }
    void reset() {
        if (key_) RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};

class UniqueHandle {
public:
    UniqueHandle() = default;
    // Some Windows calls report failure as INVALID_HANDLE_VALUE and others as null; both are
    // stored as null, so one test covers them.
    explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE get() const { return h_; }
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR b) : b_(b) {}
    // SysFreeString accepts null, so no check is needed.
    ~UniqueBstr() { SysFreeString(b_); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    UniqueBstr(UniqueBstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    BSTR get() const { return b_; }
    // The caller must free the string from here on.
    BSTR release() { return std::exchange(b_, nullptr); }
    BSTR* put() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }

private:
    BSTR b_ = nullptr;
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    // For calls such as QueryInterface that take a void**.
    void** put_void() { return reinterpret_cast<void**>(put()); }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

} // namespace zorvan_win32
