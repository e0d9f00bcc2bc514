// Stand-in media player: a top-level window of class "ZORVAN2000_CLASS" whose title is the
// command line, retitled with every line read from standard input; ends at the end of input.
//
//   zvplayer.exe "Some Artist - [Some Album #03] Some Song     [Zorvan2000]"
//   zvplayer.exe --ansi "Some Artist - [Some Album #03] Some Song     [Zorvan2000]"
//
// By default the window is a Unicode one and the lines are UTF-8, so a title in any script
// stands exactly. With --ansi it is the ANSI window of older players: class, title and input in
// the ANSI code page, converted by the system for whoever reads the title wide. Lines typed at
// a console are read wide in either case, and what the player says goes to a console wide.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "tools/host_kit/text.h"

namespace {

constexpr UINT kRetitle = WM_APP + 1;
bool ansi = false;

// A new title: the bytes of a line of a pipe (UTF-8, or ANSI for an ANSI window), or typed text.
struct Title {
    std::string bytes;
    std::wstring typed;
    bool isTyped = false;
};

void Say(const wchar_t* line) { host_kit::WriteText(GetStdHandle(STD_OUTPUT_HANDLE), line); }

DWORD WINAPI ReadTitles(LPVOID param) {
    const HWND window = static_cast<HWND>(param);
    host_kit::LineReader input(GetStdHandle(STD_INPUT_HANDLE));
    for (;;) {
        auto* title = new Title;
        title->isTyped = input.console();
        if (!(title->isTyped ? input.Read(title->typed) : input.ReadBytes(title->bytes))) {
            delete title;
            break;
        }
        if (!PostMessageW(window, kRetitle, 0, reinterpret_cast<LPARAM>(title))) delete title;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CALLBACK PlayerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kRetitle: {
        auto* title = reinterpret_cast<Title*>(lParam);
        if (title->isTyped && ansi)
            SetWindowTextA(window, host_kit::Narrow(CP_ACP, title->typed).c_str());
        else if (title->isTyped)
            SetWindowTextW(window, title->typed.c_str());
        else if (ansi)
            SetWindowTextA(window, title->bytes.c_str());
        else
            SetWindowTextW(window, host_kit::Widen(CP_UTF8, title->bytes).c_str());
        delete title;
        // Tell whoever drives the player that the new title is in place.
        Say(L"title set\n");
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return ansi ? DefWindowProcA(window, message, wParam, lParam)
                    : DefWindowProcW(window, message, wParam, lParam);
    }
}

// Everything after the program name and the option, without surrounding quotes.
template <typename Char>
std::basic_string<Char> TitleFromCommandLine(const Char* line) {
    const auto skipBlanks = [&line] {
        while (*line == ' ' || *line == '\t') ++line;
    };
    if (*line == '"') {
        ++line;
        while (*line && *line != '"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t') ++line;
    }
    skipBlanks();
    if (ansi) {
        line += 6; // "--ansi", as AnsiOption found it
        skipBlanks();
    }
    std::basic_string<Char> title(line);
    if (title.size() >= 2 && title.front() == '"' && title.back() == '"')
        title = title.substr(1, title.size() - 2);
    return title;
}

bool AnsiOption() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool found = argv && argc > 1 && std::wstring(argv[1]) == L"--ansi";
    LocalFree(argv);
    return found;
}

HWND CreatePlayerWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (ansi) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlayerProc;
        wc.hInstance = instance;
        wc.lpszClassName = "ZORVAN2000_CLASS";
        if (!RegisterClassA(&wc)) return nullptr;
        return CreateWindowExA(0, wc.lpszClassName, TitleFromCommandLine(GetCommandLineA()).c_str(),
                               WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400, 80, nullptr,
                               nullptr, instance, nullptr);
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlayerProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"ZORVAN2000_CLASS";
    if (!RegisterClassW(&wc)) return nullptr;
    return CreateWindowExW(0, wc.lpszClassName, TitleFromCommandLine(GetCommandLineW()).c_str(),
                           WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400, 80, nullptr,
                           nullptr, instance, nullptr);
}

} // namespace

int main() {
    ansi = AnsiOption();
    const HWND window = CreatePlayerWindow();
    if (!window) return 1;
    Say(L"playing\n");
    CloseHandle(CreateThread(nullptr, 0, ReadTitles, window, 0, nullptr));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
