/*
 * Gives the tests a host's surroundings: a registered plug-in, objects created from it in COM
 * apartments, a player window and scratch files. RegisterPlugin has to succeed before CreatePlugin
 * can find the ProgID, and CreatePlugin needs COM initialised on its thread, which
 * InFreshApartment does around the body it runs. PlayerWindow and TempDir clean up in their
 * destructors, so a test's scope decides how long the window and the directory exist. Failures are
 * reported through gtest, and the text conversions go through host_kit.
 */
#include "tests/wine/host_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tools/host_kit/files.h"
#include "tools/host_kit/text.h"

namespace host {

std::wstring PluginDllPath() { return BinDir() + L"\\zorvan.dll"; }

void RegisterPlugin() {
    const DWORD code = RunProgram(L"regsvr32.exe /s \"" + PluginDllPath() + L"\"");
    ASSERT_EQ(code, 0u) << "regsvr32 failed";
}

// The join keeps body, captured by reference, alive for the whole run. A failed ASSERT leaves only
// the lambda, so body is skipped but the caller carries on. COM pointers made in body must be
// released before it returns, as CoUninitialize follows.
void InFreshApartment(const std::function<void()>& body) {
    std::thread worker([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        body();
        CoUninitialize();
    });
    worker.join();
}

zorvan_win32::ComPtr<_zorvan> CreatePlugin() {
    zorvan_win32::ComPtr<_zorvan> plugin;
    const HRESULT hr = host_kit::CreatePlugin(IID__zorvan, plugin);
    EXPECT_EQ(hr, S_OK) << "the plug-in zorvansong.zorvan could not be created by its ProgID";
    return plugin;
}

void WatchForStrayMessageBoxes() {
    // A box that a watch takes is closed as it opens; one still open after two looks is stray.
    std::thread([] {
        std::vector<HWND> seenBefore;
        for (;;) {
            Sleep(500);
            const std::vector<HWND> open = host_kit::OpenMessageBoxes();
            for (HWND box : open) {
                // With looks 500 ms apart, a box opened at 0.2 s is first seen at 0.5 s and
                // reported at 1.0 s.
                if (std::find(seenBefore.begin(), seenBefore.end(), box) == seenBefore.end())
                    continue;
                const SeenMessageBox seen = host_kit::ReadMessageBox(box);
                ADD_FAILURE() << "a message box that no test expected: caption \""
                              << host_kit::Narrow(CP_UTF8, seen.caption) << "\", text \""
                              << host_kit::Narrow(CP_UTF8, seen.text) << "\"";
                // Posted rather than sent, so this thread doesn't wait for the box's own thread to
                // handle it.
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            seenBefore = open;
        }
    }).detach();
}

// --- player window ------------------------------------------------------------------------------

PlayerWindow::PlayerWindow(const std::string& ansiTitle) : PlayerWindow(WindowKind::Ansi, L"") {
    SetTitle(ansiTitle);
}

PlayerWindow::PlayerWindow(WindowKind kind, const std::wstring& title) : kind_(kind) {
    // A class name can be registered only once per process, so the static runs this for the first
    // window and later ones reuse the result.
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZORVAN2000_CLASS";
        return RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    window_ = CreateWindowExW(0, L"ZORVAN2000_CLASS", L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(window_, nullptr);
    // An ANSI window procedure makes it the ANSI window of older players.
    if (kind_ == WindowKind::Ansi)
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
    // Windows decides this by whether the window procedure was last set through an A or a W call,
    // so it shows that the switch above took effect.
    EXPECT_EQ(IsWindowUnicode(window_) != FALSE, kind_ == WindowKind::Unicode);
    SetTitle(title);
}

PlayerWindow::~PlayerWindow() {
    if (window_) DestroyWindow(window_);
}

void PlayerWindow::SetTitle(const std::string& ansiTitle) {
    SetWindowTextA(window_, ansiTitle.c_str());
}

void PlayerWindow::SetTitle(const std::wstring& title) {
    if (kind_ == WindowKind::Ansi)
        SetWindowTextA(window_, Ansi(title).c_str());
    else
        SetWindowTextW(window_, title.c_str());
}

// --- files --------------------------------------------------------------------------------------

namespace {
// Everything in folder (in its "\\?\" form, so depth is no limit) and the folder itself.
void RemoveLongTree(const std::wstring& folder) {
    for (const std::wstring& name : host_kit::NamesIn(folder)) {
        const std::wstring full = folder + L"\\" + name;
        // DeleteFileW refuses read-only files, so the attribute is cleared first. It also fails on
        // directories, and that failure is what leads to the recursion.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(full.c_str())) RemoveLongTree(full);
    }
    // Removes only an empty directory, so it has to come after the loop.
    RemoveDirectoryW(folder.c_str());
}
void RemoveTree(const std::wstring& folder) { RemoveLongTree(L"\\\\?\\" + folder); }
} // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, base);
    // GetTempPathW's result already ends in a backslash. In process 1234 the first two directories
    // end in zorvan-test-1234-0 and zorvan-test-1234-1.
    path_ = std::wstring(base) + L"zorvan-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    // A process of an earlier run with the same id may have been cut off before it cleaned up.
    RemoveTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

std::vector<std::wstring> TempDir::names() const { return host_kit::NamesIn(path_); }

TempDir::~TempDir() { RemoveTree(path_); }

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    ASSERT_TRUE(host_kit::WriteBytes(path, bytes));
}

std::string Ansi(const std::wstring& text) { return host_kit::Narrow(CP_ACP, text); }
std::wstring FromAnsi(const std::string& text) { return host_kit::Widen(CP_ACP, text); }
std::string Utf8(const std::wstring& text) { return host_kit::Narrow(CP_UTF8, text); }

bool AnsiHoldsExactly(const std::wstring& text) {
    BOOL usedDefault = FALSE;
    const int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, &usedDefault);
    // Empty text also gives n == 0, hence the separate test. Under code page 1252, "é" becomes one
    // byte and comes back equal, while "♪" sets usedDefault and gives false.
    return (n > 0 || text.empty()) && !usedDefault && FromAnsi(Ansi(text)) == text;
}

} // namespace host
