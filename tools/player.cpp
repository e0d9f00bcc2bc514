// Stand-in media player: a top-level window of class "ZORVAN2000_CLASS" whose title is the
// command line, retitled with every line read from standard input; ends at the end of input.
//
//   zvplayer.exe "Some Artist - [Some Album #03] Some Song     [Zorvan2000]"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr UINT kRetitle = WM_APP + 1;

DWORD WINAPI ReadTitles(LPVOID param) {
    const HWND window = static_cast<HWND>(param);
    static char line[1 << 20];
    while (std::fgets(line, sizeof line, stdin)) {
        std::size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        auto* title = new std::string(line, n);
        if (!PostMessageA(window, kRetitle, 0, reinterpret_cast<LPARAM>(title))) delete title;
    }
    PostMessageA(window, WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CALLBACK PlayerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kRetitle: {
        auto* title = reinterpret_cast<std::string*>(lParam);
        SetWindowTextA(window, title->c_str());
        delete title;
        // Tell whoever drives the player that the new title is in place.
        std::printf("title set\n");
        std::fflush(stdout);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// The title as typed: everything after the program name, without surrounding quotes.
std::string TitleFromCommandLine() {
    const char* line = GetCommandLineA();
    if (*line == '"') {
        ++line;
        while (*line && *line != '"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t') ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    std::string title(line);
    if (title.size() >= 2 && title.front() == '"' && title.back() == '"')
        title = title.substr(1, title.size() - 2);
    return title;
}

} // namespace

int main() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlayerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZORVAN2000_CLASS";
    if (!RegisterClassA(&wc)) return 1;
    const HWND window = CreateWindowExA(0, wc.lpszClassName, TitleFromCommandLine().c_str(),
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400, 80,
                                        nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 1;
    std::printf("playing\n");
    std::fflush(stdout);
    CloseHandle(CreateThread(nullptr, 0, ReadTitles, window, 0, nullptr));
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
