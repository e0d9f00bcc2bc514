#pragma once
// The host's side of the plug-in contract: the plug-in created by its ProgID, and late-bound
// calls by name (GetIDsOfNames, then Invoke) with owned automation values. The stand-in chat
// host, the tests, the soak and the benchmark all stand where the real host stands.

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "core/win32_handles.h"

namespace host_kit {

using zorvan_win32::UniqueBstr;

inline constexpr wchar_t kProgId[] = L"zorvansong.zorvan";

// Creates the plug-in by its ProgID as the host does, asking for interface iid.
HRESULT CreateByProgId(REFIID iid, void** object);

template <class T>
HRESULT CreatePlugin(REFIID iid, zorvan_win32::ComPtr<T>& plugin) {
    return CreateByProgId(iid, plugin.put_void());
}

// One argument of a late-bound call, listed in the method's own order.
struct Arg {
    VARIANT v;
    static Arg Long(long n);
    static Arg String(const std::wstring& s); // by value, owned
    static Arg NullString();
    static Arg Object(IDispatch* d);          // not owned
    static Arg StringRef(UniqueBstr& target); // VT_BYREF|VT_BSTR into target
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

} // namespace host_kit
