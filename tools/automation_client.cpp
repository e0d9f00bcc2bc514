/*
 * Calls an Automation object's methods by name and, on the same thread, records and closes the
 * message boxes that come up. Arguments are built as VARIANTs by the Arg factories, then
 * CallByName looks up the name, invokes it and hands back a CallResult that owns the returned
 * value and exception strings. Separately, a MessageBoxWatch installs a thread hook that finds its
 * watch through a thread-local pointer, so a watch must exist before the call that may raise a
 * box.
 */
#include "automation_client.h"

namespace zvclient {

// Converts in two passes, the first only measuring. The explicit length keeps embedded nulls and
// leaves the terminator out of the count: in UTF-8, a lone U+00E9 gives n = 2. Empty text returns
// early because the API rejects a length of zero.
std::string Narrow(UINT codePage, const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring Widen(UINT codePage, const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// --- late binding -------------------------------------------------------------------------------

Arg Arg::Long(long n) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_I4;
    a.v.lVal = n;
    return a;
}

// Allocates a BSTR that CallByName frees after Invoke, so an Arg made here serves one call.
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

// Takes no reference of its own; the caller must keep the object alive through the call.
Arg Arg::Object(IDispatch* d) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_DISPATCH;
    a.v.pdispVal = d;
    return a;
}

// Points at the target's own BSTR, so a string the callee puts there lands in the target, which
// must outlive the call.
Arg Arg::StringRef(Bstr& target) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BYREF | VT_BSTR;
    a.v.pbstrVal = &target.b;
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
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

// The copies are shallow, so the source is emptied; otherwise both destructors would free the same
// value and strings.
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
    if (FAILED(result.hr)) return result;

    // Arguments (tag, object, reply) go in as reply, object, tag. These are shallow copies that
    // share their pointers with args.
    std::vector<VARIANT> reversed; // Invoke takes the arguments last first
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    UINT argError = 0;
    result.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                               &result.value, &result.exception, &argError);
    if (result.hr == DISP_E_EXCEPTION && result.exception.bstrDescription)
        result.description = result.exception.bstrDescription;
    // The exact type test passes over VT_BYREF strings, which belong to their targets.
    for (Arg& a : args)
        if (a.v.vt == VT_BSTR) SysFreeString(a.v.bstrVal);
    return result;
}

// --- message boxes ------------------------------------------------------------------------------

namespace {
thread_local MessageBoxWatch* t_watch = nullptr;

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    // The measured length can exceed what is copied, so the text is cut to the count really read,
    // dropping the terminator's slot too.
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// Reads the child's own style bit; IsWindowVisible would also require its parents to be visible,
// which can't be relied on while the box is still being activated.
bool IsShown(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
    auto* box = reinterpret_cast<SeenMessageBox*>(param);
    wchar_t className[64] = L"";
    GetClassNameW(child, className, 64);
    const int id = GetDlgCtrlID(child);
    if (lstrcmpiW(className, L"Button") == 0 && IsShown(child)) {
        box->buttons.push_back(WindowText(child));
    } else if (lstrcmpiW(className, L"Static") == 0) {
        // The message text is the static control with id -1, which reads back as 0xFFFF; another
        // static counts as the icon only if it holds one.
        if (id == 0xFFFF)
            box->text = WindowText(child);
        else if (SendMessageW(child, STM_GETICON, 0, 0) != 0)
            box->icon = true;
    }
    return TRUE;
}
} // namespace

// Watches nest: each remembers the one before it and restores it on destruction, so they must end
// in reverse order, on the thread that created them.
MessageBoxWatch::MessageBoxWatch() : previous_(t_watch) {
    t_watch = this;
    hook_ = SetWindowsHookExW(WH_CBT, &MessageBoxWatch::Hook, nullptr, GetCurrentThreadId());
}

MessageBoxWatch::~MessageBoxWatch() {
    if (hook_) UnhookWindowsHookEx(hook_);
    t_watch = previous_;
}

std::vector<std::wstring> MessageBoxWatch::texts() const {
    std::vector<std::wstring> out;
    for (const SeenMessageBox& box : seen_) out.push_back(box.text);
    return out;
}

LRESULT CALLBACK MessageBoxWatch::Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && t_watch) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = L"";
        GetClassNameW(window, className, 16);
        if (lstrcmpW(className, L"#32770") == 0) {
            SeenMessageBox box;
            box.caption = WindowText(window);
            EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&box));
            t_watch->seen_.push_back(std::move(box));
            // Posted, not sent, so the OK is handled by the box's own message loop after
            // activation finishes.
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace zvclient
