#pragma once
// The stand-in player zvplayer.exe as a child process: started with a title, retitled through
// its standard input (each change acknowledged once the window shows it), stopped by closing
// that input. The player's window is a Unicode one unless an ANSI one is asked for.

#include <windows.h>

#include <string>

#include "core/win32_handles.h"

namespace host_kit {

// The two kinds of window a player may have: one whose title is set wide, and the ANSI window
// of older players, whose title passes through the ANSI code page.
enum class WindowKind { Unicode, Ansi };

class PlayerProcess {
public:
    explicit PlayerProcess(WindowKind kind = WindowKind::Unicode) : kind_(kind) {}
    ~PlayerProcess() { Stop(); }
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    // Whether the player runs (it may have ended by itself since it was started).
    bool running() const {
        return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
    }

    // Starts the player (zvplayer.exe beside this program) with title, or retitles it; returns
    // once the title is in place.
    bool Play(const std::wstring& title);
    void Stop();

private:
    bool Start(const std::wstring& title);
    bool Expect(const std::string& expected); // one line of the player's acknowledgements

    WindowKind kind_;
    zorvan_win32::UniqueHandle input_;
    zorvan_win32::UniqueHandle output_;
    zorvan_win32::UniqueHandle process_;
};

} // namespace host_kit
