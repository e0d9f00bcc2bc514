#pragma once
// The setup program's windows, as a user sees and clicks them: its pages' texts (the details
// list of another process's list view included), its buttons, and waits for the page a test reads.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/win32_handles.h"
#include "tools/host_kit/text.h"

namespace installer_kit {

struct WindowSearch {
    DWORD process;
    std::vector<HWND> found;
};

inline BOOL CALLBACK AddIfOfProcess(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && IsWindowVisible(window)) search->found.push_back(window);
    return TRUE;
}

// The visible top-level windows of a process.
inline std::vector<HWND> WindowsOf(DWORD process) {
    WindowSearch search{process, {}};
    EnumWindows(AddIfOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline std::wstring TextOf(HWND window) {
    wchar_t text[4096] = L"";
    DWORD_PTR got = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        5000, &got);
    return text;
}

// The lines of a list view of another process (the details list of a setup program's page), read
// through memory of that process.
inline std::wstring ListLines(HWND list) {
    DWORD process = 0;
    GetWindowThreadProcessId(list, &process);
    zorvan_win32::UniqueHandle owner(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process));
    if (!owner) return L"";
    constexpr SIZE_T kChars = 1024;
    void* remote = VirtualAllocEx(owner.get(), nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t),
                                  MEM_COMMIT, PAGE_READWRITE);
    if (remote == nullptr) return L"";
    std::wstring lines;
    const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.cchTextMax = kChars;
        item.pszText = reinterpret_cast<wchar_t*>(static_cast<BYTE*>(remote) + sizeof(LVITEMW));
        std::vector<wchar_t> text(kChars, L'\0');
        SIZE_T moved = 0;
        if (!WriteProcessMemory(owner.get(), remote, &item, sizeof(item), &moved)) break;
        SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(remote));
        if (!ReadProcessMemory(owner.get(), item.pszText, text.data(), kChars * sizeof(wchar_t),
                               &moved))
            break;
        text.back() = L'\0';
        lines += L"\n" + std::wstring(text.data());
    }
    VirtualFreeEx(owner.get(), remote, 0, MEM_RELEASE);
    return lines;
}

inline BOOL CALLBACK AddTextIfVisible(HWND child, LPARAM param) {
    if (!IsWindowVisible(child)) return TRUE;
    wchar_t kind[64] = L"";
    GetClassNameW(child, kind, 64);
    *reinterpret_cast<std::wstring*>(param) +=
        L"\n" + (std::wstring(kind) == WC_LISTVIEWW ? ListLines(child) : TextOf(child));
    return TRUE;
}

// Every text a window shows: its own and those of its visible controls.
inline std::wstring ShownText(HWND top) {
    std::wstring all = TextOf(top);
    EnumChildWindows(top, AddTextIfVisible, reinterpret_cast<LPARAM>(&all));
    return all;
}

// The lines of a page's text that are indented as the items of a list, without the indent.
inline std::vector<std::wstring> ListedItems(const std::wstring& shown) {
    std::vector<std::wstring> items;
    for (std::size_t start = 0; start < shown.size();) {
        const std::size_t end = std::min(shown.find(L'\n', start), shown.size());
        std::wstring line = shown.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.starts_with(L"      ")) items.push_back(line.substr(line.find_first_not_of(L' ')));
        start = end + 1;
    }
    return items;
}

// The setup program as a user runs it, with its windows to read and click.
class SetupWindows {
public:
    explicit SetupWindows(const std::wstring& setup, const std::wstring& arguments = L"") {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        std::wstring line = L"\"" + setup + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            process_.reset(info.hProcess);
            CloseHandle(info.hThread);
            id_ = info.dwProcessId;
        }
    }
    ~SetupWindows() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.get(), 99);
    }
    bool started() const { return static_cast<bool>(process_); }

    // The window that shows text, once it does (within a minute); nullptr otherwise.
    // shown, when given, gets all the window showed then.
    HWND WaitFor(const std::wstring& text, std::wstring* shown = nullptr) {
        for (int i = 0; i < 600; ++i) {
            for (HWND window : WindowsOf(id_)) {
                const std::wstring all = ShownText(window);
                if (all.find(text) == std::wstring::npos) continue;
                if (shown != nullptr) *shown = all;
                return window;
            }
            Sleep(100);
        }
        return nullptr;
    }
    static void Click(HWND window, int button) {
        PostMessageW(GetDlgItem(window, button), BM_CLICK, 0, 0);
    }
    DWORD ExitCode() {
        WaitForSingleObject(process_.get(), 60000);
        DWORD code = 99;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    zorvan_win32::UniqueHandle process_;
    DWORD id_ = 0;
};

// A run of a setup program or an uninstaller to its end, as a user clicks through it.
struct ClickedThrough {
    std::wstring shown; // all its last page showed
    DWORD code = 99;    // its exit code
};

// The program run as a user runs it: on the first page, the one that shows first, its button that
// goes on (Install, Uninstall); on the page that shows last, Close. A page that never comes stops
// the test.
inline void ClickThrough(const std::wstring& program, const std::wstring& arguments,
                         const std::wstring& first, const std::wstring& last, ClickedThrough& run) {
    SetupWindows windows(program, arguments);
    ASSERT_TRUE(windows.started());
    HWND page = windows.WaitFor(first);
    ASSERT_NE(page, nullptr) << "no page shows " << host_kit::Narrow(CP_UTF8, first);
    SetupWindows::Click(page, IDOK);
    HWND finish = windows.WaitFor(last);
    ASSERT_NE(finish, nullptr) << "no page shows " << host_kit::Narrow(CP_UTF8, last);
    run.shown = ShownText(finish);
    SetupWindows::Click(finish, IDOK); // Close
    run.code = windows.ExitCode();
}

// The setup program run as a user runs it, through its folder page to its last.
inline void InstallByHand(const std::wstring& setup, ClickedThrough& run) {
    ClickThrough(setup, L"", L"It goes into its own folder below",
                 L"Zorvan Now Playing 1.5 is installed\n", run);
}

// The first page, the folder page: what it says about the plug-in, the host and the folder it

struct ControlSearch {
    int id;
    HWND found;
};

inline BOOL CALLBACK FindById(HWND child, LPARAM param) {
    auto* search = reinterpret_cast<ControlSearch*>(param);
    if (GetDlgCtrlID(child) != search->id) return TRUE;
    search->found = child;
    return FALSE;
}

// A control of a window or of its inner pages, by its id.
inline HWND ControlOf(HWND top, int id) {
    ControlSearch search{id, nullptr};
    EnumChildWindows(top, FindById, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether the window is enabled once the page has taken a change in (within a few seconds).
inline bool BecomesEnabled(HWND window, bool enabled) {
    for (int i = 0; i < 50; ++i) {
        if ((IsWindowEnabled(window) != FALSE) == enabled) return true;
        Sleep(100);
    }
    return false;
}

// The folder page takes only a folder under Program Files: with any other, Install is disabled,

} // namespace installer_kit
