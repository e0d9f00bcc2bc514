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

#include "automation_client.h"
#include "zorvansong.h"

namespace host {

using zvclient::Arg;
using zvclient::Bstr;
using zvclient::CallByName;
using zvclient::CallResult;
using zvclient::Com;
using zvclient::MessageBoxWatch;
using zvclient::SeenMessageBox;

std::wstring BinDir();        // folder of the running test program (and of zorvan.dll)
std::wstring PluginDllPath(); // zorvan.dll beside it
DWORD RunProgram(const std::wstring& commandLine); // exit code; waits
// Runs a console program with standard input read from inputFile (empty: no input) and its
// standard output written to outputFile; returns the exit code.
DWORD RunProgram(const std::wstring& commandLine, const std::wstring& inputFile,
                 const std::wstring& outputFile);

// Registers the DLL with regsvr32, as an installer would.
void RegisterPlugin();

// Runs body on a new thread in its own single-threaded apartment, so it sees fresh plug-in
// state; gtest failures inside are reported as usual.
void InFreshApartment(const std::function<void()>& body);

// A new plug-in object, created by ProgID the way the host creates it.
Com<_zorvan> CreatePlugin();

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
