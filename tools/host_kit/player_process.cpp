/*
 * Drives a child player over two pipes: titles go down its standard input one per line, and each
 * is answered by one line on its standard output. Play launches the child when none runs;
 * otherwise it writes a line and blocks until the answer arrives, so requests and answers stay
 * paired.
 */
#include "tools/host_kit/player_process.h"

#include "tools/host_kit/processes.h"
#include "tools/host_kit/text.h"

namespace host_kit {

using zorvan_win32::UniqueHandle;

bool PlayerProcess::Play(const std::wstring& title) {
    if (!running()) return Start(title);
    const std::string line = Narrow(kind_ == WindowKind::Ansi ? CP_ACP : CP_UTF8, title) + "\n";
    DWORD written = 0;
    return WriteFile(input_.get(), line.data(), static_cast<DWORD>(line.size()), &written,
                     nullptr) &&
           Expect("title set");
}

void PlayerProcess::Stop() {
    if (!process_) return;
    input_.reset(); // the player ends at the end of its input
    // The wait is bounded at ten seconds; after that the handles are let go whether or not the
    // player has ended.
    WaitForSingleObject(process_.get(), 10000);
    output_.reset();
    process_.reset();
}

bool PlayerProcess::Start(const std::wstring& title) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle childIn, childOut;
    if (!CreatePipe(childIn.put(), input_.put(), &inherit, 0) ||
        !CreatePipe(output_.put(), childOut.put(), &inherit, 0)) {
        input_.reset();
        output_.reset();
        return false;
    }
    // Both pipes are inheritable for the child's ends, so ours are taken out again. A child
    // holding a copy of its own input's write end would never see that input end, and Stop would
    // wait in vain.
    SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn.get();
    startup.hStdOutput = childOut.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + ProgramDir() + L"\\zvplayer.exe\" " +
                               (kind_ == WindowKind::Ansi ? L"--ansi " : L"") + L"\"" + title +
                               L"\"";
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    // Our copies of the child's ends must go, or the pipe would stay open after the child died and
    // Expect would block forever.
    childIn.reset();
    childOut.reset();
    if (!started) {
        input_.reset();
        output_.reset();
        return false;
    }
    const UniqueHandle thread(info.hThread);
    process_.reset(info.hProcess);
    if (Expect("playing")) return true;
    Stop();
    return false;
}

bool PlayerProcess::Expect(const std::string& expected) {
    std::string line;
    char c = 0;
    DWORD got = 0;
    // One byte at a time, so nothing past the line break is consumed and the next call starts at
    // the next answer.
    while (ReadFile(output_.get(), &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return line == expected;
        if (c != '\r') line += c;
    }
    return false;
}

} // namespace host_kit
