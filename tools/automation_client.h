#pragma once
// The host's side of the plug-in contract: owned automation values, late-bound calls by name
// (GetIDsOfNames, then Invoke) and the message boxes a plug-in shows, seen and dismissed. The
// stand-in chat host and the tests both stand where the real host stands.

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace zvclient {

// Text in a code page (CP_ACP, CP_UTF8, ...) and back.
std::string Narrow(UINT codePage, const std::wstring& text);
std::wstring Widen(UINT codePage, const std::string& text);

// --- owned COM values -----------------------------------------------------------------------
struct Bstr {
    BSTR b = nullptr;
    Bstr() = default;
    explicit Bstr(const std::wstring& s)
        : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~Bstr() { SysFreeString(b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    std::wstring str() const { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
    bool isNull() const { return b == nullptr; }
};

template <class T>
struct Com {
    T* p = nullptr;
    Com() = default;
    ~Com() {
        if (p) p->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& o) noexcept : p(o.p) { o.p = nullptr; }
    T* operator->() const { return p; }
    void** put() { return reinterpret_cast<void**>(&p); }
};

// --- late binding -----------------------------------------------------------------------------
// One argument of a late-bound call, listed in the method's own order.
struct Arg {
    VARIANT v;
    static Arg Long(long n);
    static Arg String(const std::wstring& s); // by value, owned
    static Arg NullString();
    static Arg Object(IDispatch* d);    // not owned
    static Arg StringRef(Bstr& target); // VT_BYREF|VT_BSTR into target
    static Arg LongRef(long& target);
};

struct CallResult {
    HRESULT hr = E_FAIL;
    VARIANT value{}; // the function result
    EXCEPINFO exception{};
    std::wstring description; // of exception, when hr is DISP_E_EXCEPTION
    bool boolean() const { return value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE; }
    CallResult() { VariantInit(&value); }
    ~CallResult();
    CallResult(CallResult&& o) noexcept;
    CallResult(const CallResult&) = delete;
};

// Resolves name with GetIDsOfNames and calls it with Invoke (DISPATCH_METHOD).
CallResult CallByName(IDispatch* object, const std::wstring& name, std::vector<Arg> args);

// --- message boxes ------------------------------------------------------------------------------
struct SeenMessageBox {
    std::wstring caption;
    std::wstring text;
    std::vector<std::wstring> buttons;
    bool icon = false;
};

// Sees each message box the current thread shows while it lives, and presses its OK button.
class MessageBoxWatch {
public:
    MessageBoxWatch();
    ~MessageBoxWatch();
    MessageBoxWatch(const MessageBoxWatch&) = delete;
    MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;
    const std::vector<SeenMessageBox>& seen() const { return seen_; }
    std::vector<std::wstring> texts() const;
    void clear() { seen_.clear(); }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    HHOOK hook_ = nullptr;
    MessageBoxWatch* previous_ = nullptr;
    std::vector<SeenMessageBox> seen_;
};

} // namespace zvclient
