/*
 * Makes late-bound calls on an automation object the way a scripting host does. The Arg factories
 * wrap values in VARIANTs, CallByName looks up the method's id and invokes it, and CallResult
 * carries back the status, the return value and any exception details. By-value strings belong to
 * the call and are freed by it, while by-reference arguments write straight into the caller's
 * variables.
 */
#include "tools/host_kit/automation.h"

namespace host_kit {

HRESULT CreateByProgId(REFIID iid, void** object) {
    *object = nullptr;
    CLSID clsid{};
    const HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

Arg Arg::Long(long n) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_I4;
    a.v.lVal = n;
    return a;
}

// The allocated string has no owner in Arg, which has no destructor: CallByName frees it, so an
// Arg is good for one call.
Arg Arg::String(const std::wstring& s) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BSTR;
    a.v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return a;
}

Arg Arg::NullString() {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BSTR;
    a.v.bstrVal = nullptr;
    return a;
}

Arg Arg::Object(IDispatch* d) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_DISPATCH;
    a.v.pdispVal = d;
    return a;
}

// Only the address is stored, so target must outlive the call.
Arg Arg::StringRef(UniqueBstr& target) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BYREF | VT_BSTR;
    a.v.pbstrVal = target.addressof();
    return a;
}

Arg Arg::LongRef(long& target) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BYREF | VT_I4;
    a.v.plVal = &target;
    return a;
}

CallResult::~CallResult() {
    VariantClear(&value);
    UniqueBstr::Adopt(exception.bstrSource);
    UniqueBstr::Adopt(exception.bstrDescription);
    UniqueBstr::Adopt(exception.bstrHelpFile);
}

// The source is emptied after the shallow copy; otherwise both destructors would free the same
// strings.
CallResult::CallResult(CallResult&& o) noexcept
    : hr(o.hr), value(o.value), exception(o.exception), description(std::move(o.description)) {
    VariantInit(&o.value);
    o.exception = EXCEPINFO{};
}

CallResult CallByName(IDispatch* object, const std::wstring& name, std::vector<Arg> args) {
    CallResult result;
    std::wstring nameCopy = name;
    LPOLESTR names[] = {nameCopy.data()};
    DISPID id = DISPID_UNKNOWN;
    result.hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(result.hr)) {
        std::vector<VARIANT> reversed; // Invoke takes the arguments last first
        // ParseTag(tag, object, result) is passed as result, object, tag. These are shallow
        // copies, so args still owns the strings.
        for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        UINT argError = 0;
        result.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                   &result.value, &result.exception, &argError);
        if (result.hr == DISP_E_EXCEPTION && result.exception.bstrDescription)
            result.description = std::wstring(result.exception.bstrDescription,
                                              SysStringLen(result.exception.bstrDescription));
    }
    // Runs even when the name lookup failed. Object arguments are left out because VariantClear
    // would release a reference that Arg::Object never took.
    for (Arg& a : args)
        if (a.v.vt == VT_BSTR) VariantClear(&a.v);
    return result;
}

} // namespace host_kit
