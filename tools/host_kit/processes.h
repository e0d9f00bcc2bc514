#pragma once
// Programs as the host side runs them: the folder of this program, and a child process that is
// waited for.

#include <windows.h>

#include <string>

namespace host_kit {

// The folder of the running program (and of zorvan.dll and the tools beside it), without a
// trailing separator.
std::wstring ProgramDir();

// Runs a command line and waits for it; its exit code, or (DWORD)-1 when it cannot start.
DWORD RunProgram(const std::wstring& commandLine);
// The same with standard input read from inputFile (empty: no input) and standard output and
// error written to outputFile.
DWORD RunProgram(const std::wstring& commandLine, const std::wstring& inputFile,
                 const std::wstring& outputFile);

} // namespace host_kit
