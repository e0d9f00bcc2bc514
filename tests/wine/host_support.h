#pragma once
// What a test needs to stand where the chat host stands, beyond the host-side kit: the plug-in
// registered and created with the test's checks, a player window on the test's thread, fresh
// apartments, and scratch files.

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/host_kit/automation.h"
#include "tools/host_kit/files.h"
#include "tools/host_kit/host_key.h"
#include "tools/host_kit/message_boxes.h"
#include "tools/host_kit/player_process.h"
#include "tools/host_kit/processes.h"
#include "zorvansong.h"

namespace host {

using host_kit::Arg;
using host_kit::CallByName;
using host_kit::CallResult;
using host_kit::MessageBoxWatch;
using host_kit::RunProgram;
using host_kit::SeenMessageBox;
using host_kit::UniqueBstr;
namespace host_key = host_kit::host_key;

inline std::wstring BinDir() { return host_kit::ProgramDir(); } // also holds zorvan.dll
std::wstring PluginDllPath();

// Registers the DLL with regsvr32, as an installer would.
void RegisterPlugin();

// Runs body on a new thread in its own single-threaded apartment, so it sees fresh plug-in
// state; gtest failures inside are reported as usual.
void InFreshApartment(const std::function<void()>& body);

// A new plug-in object, created by ProgID the way the host creates it.
zorvan_win32::ComPtr<_zorvan> CreatePlugin();

// Fails the running test with the text of every message box that no MessageBoxWatch takes,
// and dismisses it, so a stray box never hangs the run. Started once by the test program.
void WatchForStrayMessageBoxes();

// --- the media player's window -------------------------------------------------------------------
using host_kit::WindowKind;

// A top-level window of class "ZORVAN2000_CLASS" on the current thread: an ANSI one titled with
// ANSI bytes, or one of either kind titled with text (through the ANSI code page for an ANSI
// window).
class PlayerWindow {
public:
    explicit PlayerWindow(const std::string& ansiTitle);
    PlayerWindow(WindowKind kind, const std::wstring& title);
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;
    void SetTitle(const std::string& ansiTitle);
    void SetTitle(const std::wstring& title);
    HWND handle() const { return window_; }

private:
    WindowKind kind_;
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

using host_kit::ReadBytes;
void WriteBytes(const std::wstring& path, const std::string& bytes);

// Text in the ANSI code page of this process, and back.
std::string Ansi(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);
// Whether the ANSI code page holds every character of text as it is (no best fit, no '?').
bool AnsiHoldsExactly(const std::wstring& text);
std::string Utf8(const std::wstring& text);

} // namespace host
