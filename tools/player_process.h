#pragma once
// The stand-in player zvplayer.exe as a child process: started with a title, retitled through
// its standard input (each change acknowledged once the window shows it), stopped by closing
// that input.

#include <windows.h>

#include <string>

namespace zvclient {

class PlayerProcess {
public:
    PlayerProcess() = default;
    ~PlayerProcess() { Stop(); }
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    bool running() const { return process_ != nullptr; }

    // Starts the player (zvplayer.exe beside this program) with title, or retitles it; returns
    // once the title is in place.
    bool Play(const std::wstring& title);
    void Stop();

private:
    bool Start(const std::wstring& title);
    bool Expect(const std::string& expected); // one line of the player's acknowledgements

    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE process_ = nullptr;
};

} // namespace zvclient
