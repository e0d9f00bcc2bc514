/*
 * Finds the running program's folder and runs child processes to completion. Both RunProgram
 * overloads fill in a STARTUPINFOW and hand it to Run, which starts the child, blocks without a
 * time limit and returns its exit code.
 */
#include "tools/host_kit/processes.h"

#include "core/win32_handles.h"

namespace host_kit {

using zorvan_win32::UniqueHandle;

std::wstring ProgramDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path that does not fit fills the buffer and returns its full size, so only a smaller
        // count proves the path whole. The buffer doubles until then: 260, 520, 1040 characters.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/"));
}

namespace {
DWORD Run(const std::wstring& commandLine, STARTUPINFOW& startup, BOOL inherit) {
    // CreateProcessW may write to the command line, so it gets a copy of its own.
    std::wstring line = commandLine;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr,
                        &startup, &info))
        return static_cast<DWORD>(-1);
    const UniqueHandle process(info.hProcess), thread(info.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.get(), &code);
    return code;
}
} // namespace

DWORD RunProgram(const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    return Run(commandLine, startup, FALSE);
}

DWORD RunProgram(const std::wstring& commandLine, const std::wstring& inputFile,
                 const std::wstring& outputFile) {
    // The child can use these files only if their handles are inheritable and Run is told to
    // inherit.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const UniqueHandle input(CreateFileW(inputFile.empty() ? L"NUL" : inputFile.c_str(),
                                         GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
    const UniqueHandle output(CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                          &inherit, CREATE_ALWAYS, 0, nullptr));
    if (!input || !output) return static_cast<DWORD>(-1);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    // Output and errors share one handle and so one file position; neither overwrites the other.
    startup.hStdError = output.get();
    return Run(commandLine, startup, TRUE);
}

} // namespace host_kit
