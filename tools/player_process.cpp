/*
 * Keeps one child player on a pair of pipes and talks to it in lines, using raw handles where null
 * means not held. The process handle is also the running state: Start sets it, Stop closes it, and
 * Play chooses between launching and retitling by it. Each title sent is followed by a blocking
 * read of its answer.
 */
#include "player_process.h"

#include "automation_client.h"

namespace zvclient {

namespace {

std::wstring ProgramDir() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    // The separator stays, so a file name can follow directly: "C:\kit\tool.exe" gives "C:\kit\".
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

void Close(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    // Nulling the caller's handle makes a second Close harmless, and for process_ it turns
    // running() false.
    handle = nullptr;
}

} // namespace

bool PlayerProcess::Play(const std::wstring& title) {
    if (!running()) return Start(title);
    const std::string line = Narrow(CP_ACP, title) + "\n";
    DWORD written = 0;
    return WriteFile(input_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           Expect("title set");
}

void PlayerProcess::Stop() {
    if (!running()) return;
    // Closing the input must come before the wait, as it is what makes the player end.
    Close(input_); // the player ends at the end of its input
    WaitForSingleObject(process_, 10000);
    Close(output_);
    Close(process_);
}

bool PlayerProcess::Start(const std::wstring& title) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &input_, &inherit, 0)) return false;
    if (!CreatePipe(&output_, &childOut, &inherit, 0)) {
        Close(childIn);
        Close(input_);
        return false;
    }
    // The child must not inherit our ends: its own copy of the write end would keep its input open
    // after Stop closes ours.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + ProgramDir() + L"zvplayer.exe\" \"" + title + L"\"";
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    // Once the child has its copies, ours must close so that Expect sees the pipe end if the child
    // dies.
    Close(childIn);
    Close(childOut);
    if (!started) {
        Close(input_);
        Close(output_);
        return false;
    }
    CloseHandle(info.hThread);
    // Set before Expect, because Stop does nothing while process_ is null and could not clean up
    // after a wrong answer.
    process_ = info.hProcess;
    if (Expect("playing")) return true;
    Stop();
    return false;
}

bool PlayerProcess::Expect(const std::string& expected) {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(output_, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return line == expected;
        if (c != '\r') line += c;
    }
    return false;
}

} // namespace zvclient
