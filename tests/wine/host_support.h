#pragma once
// What a test needs to stand where the chat host stands: the plug-in created by its ProgID and
// called late-bound or early-bound, message boxes seen and dismissed, the host's registry key,
// a player window, and fresh apartments.

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zorvansong.h"

namespace host {

std::wstring BinDir();        // folder of the running test program (and of zorvan.dll)
std::wstring PluginDllPath(); // zorvan.dll beside it
DWORD RunProgram(const std::wstring& commandLine); // exit code; waits

// Registers the DLL with regsvr32, as an installer would.
void RegisterPlugin();

// Runs body on a new thread in its own single-threaded apartment, so it sees fresh plug-in
// state; gtest failures inside are reported as usual.
void InFreshApartment(const std::function<void()>& body);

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

// A new plug-in object, created by ProgID the way the host creates it.
Com<_zorvan> CreatePlugin();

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

// --- the host's registry key HKLM\SOFTWARE\Varnock\Quibbel2 -------------------------------------
namespace host_key {
void Remove();
void SetPluginDir(const std::wstring& dir);                 // REG_SZ
void SetPluginDirRaw(DWORD type, const std::string& bytes); // exactly these bytes
void CreateWithoutValue();
} // namespace host_key

// --- the media player's window -------------------------------------------------------------------
// A top-level window of class "ZORVAN2000_CLASS" on the current thread.
class PlayerWindow {
public:
    explicit PlayerWindow(const std::string& ansiTitle);
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;
    void SetTitle(const std::string& ansiTitle);
    HWND handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

// --- files --------------------------------------------------------------------------------------
// A new empty directory under the Windows temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
    std::vector<std::wstring> names() const; // entries in the directory

private:
    std::wstring path_;
};

std::optional<std::string> ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);

// Text in the ANSI code page of this process, and back.
std::string Ansi(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);

} // namespace host
