/*
 * Records the dialogs a thread shows and answers them without a user. A thread-local CBT hook
 * catches each dialog as it is activated, reads its caption, text, buttons and icon by walking its
 * child windows, and posts OK to it. The reading part also works alone, on boxes found by
 * searching the process's top-level windows.
 */
#include "tools/host_kit/message_boxes.h"

namespace host_kit {

namespace {
// A hook procedure gets no user pointer, so it finds the current watch here; hook and watch belong
// to the same thread.
thread_local MessageBoxWatch* t_watch = nullptr;

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    // The reported length can exceed the real one, so the text is cut to what was copied, dropping
    // the room for the terminator.
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// At activation the children are not visible yet: their style says whether they will be.
bool IsShown(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
    auto* box = reinterpret_cast<SeenMessageBox*>(param);
    wchar_t className[64] = L"";
    GetClassNameW(child, className, 64);
    const int id = GetDlgCtrlID(child);
    if (lstrcmpiW(className, L"Button") == 0 && IsShown(child)) {
        box->buttons.push_back(WindowText(child));
    } else if (lstrcmpiW(className, L"Static") == 0) {
        // The message text is the static control with id 0xFFFF; another static counts as the icon
        // only if it holds one.
        if (id == 0xFFFF)
            box->text = WindowText(child);
        else if (SendMessageW(child, STM_GETICON, 0, 0) != 0)
            box->icon = true;
    }
    return TRUE;
}

bool IsDialog(HWND window) {
    wchar_t className[16] = L"";
    GetClassNameW(window, className, 16);
    // This is the system's class for dialogs in general, so other dialogs than message boxes match
    // too.
    return lstrcmpW(className, L"#32770") == 0;
}

BOOL CALLBACK CollectBox(HWND window, LPARAM param) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // EnumWindows visits the windows of other processes as well, hence the process check; boxes of
    // any thread in this process are kept.
    if (process == GetCurrentProcessId() && IsDialog(window))
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}
} // namespace

SeenMessageBox ReadMessageBox(HWND box) {
    SeenMessageBox seen;
    seen.caption = WindowText(box);
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&seen));
    return seen;
}

std::vector<HWND> OpenMessageBoxes() {
    std::vector<HWND> boxes;
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

MessageBoxWatch::MessageBoxWatch() : previous_(t_watch) {
    t_watch = this;
    hook_ = SetWindowsHookExW(WH_CBT, &MessageBoxWatch::Hook, nullptr, GetCurrentThreadId());
}

MessageBoxWatch::~MessageBoxWatch() {
    if (hook_) UnhookWindowsHookEx(hook_);
    // Hands the thread back to the watch that was active before, so nested watches must end in
    // reverse order of creation.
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
        if (IsDialog(window)) {
            t_watch->seen_.push_back(ReadMessageBox(window));
            // Posted rather than sent: the box is still being activated here, and handles the
            // press later from its own message loop.
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace host_kit
