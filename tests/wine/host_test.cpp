// The stand-in chat host, zvhost.exe, run as a user runs it: a scripted conversation whose
// transcript is compared line by line with the expected one.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "core/win32_handles.h"
#include "tests/wine/host_support.h"
#include "tools/host_kit/text.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::wstring HostCommand(const std::wstring& arguments) {
    return L"\"" + host::BinDir() + L"\\zvhost.exe\" " + arguments;
}

TEST(ChatHost, ScriptedConversationGivesTheExpectedTranscript) {
    host::TempDir pluginDir;
    host::host_key::SetPluginDir(pluginDir.path());
    const std::wstring transcript = pluginDir.file(L"transcript.txt");
    const DWORD code = host::RunProgram(
        HostCommand(L"--player \"Some Artist - [Some Album #03] Some Song     [Zorvan2000]\""),
        host::BinDir() + L"\\conversation\\script.txt", transcript);
    host::host_key::Remove();
    EXPECT_EQ(code, 0u);

    const auto actual = host::ReadBytes(transcript);
    const auto expected = host::ReadBytes(host::BinDir() + L"\\conversation\\expected.txt");
    ASSERT_TRUE(actual.has_value());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Lines(*actual), Lines(*expected));
    EXPECT_EQ(host::ReadBytes(pluginDir.file(L"zvcustom.txt")),
              std::string("Now playing: %Title by %Artist\r\n"));
    // The player ended with the conversation.
    EXPECT_EQ(FindWindowA("ZORVAN2000_CLASS", nullptr), nullptr);
}

// Typed and announced text in any script: the transcript shows it as it was, in UTF-8.
TEST(ChatHost, AConversationInEveryScriptIsAnnouncedExactly) {
    host::TempDir pluginDir;
    host::host_key::SetPluginDir(pluginDir.path());
    const std::wstring transcript = pluginDir.file(L"transcript.txt");
    const DWORD code = host::RunProgram(
        HostCommand(L"--player \"\u5742\u672c\u9f8d\u4e00 - [Album] "
                    L"\u6226\u5834\u306e\u30e1\u30ea\u30fc\u30af\u30ea\u30b9\u30de\u30b9     "
                    L"[Zorvan2000]\""),
        host::BinDir() + L"\\conversation\\every_script.txt", transcript);
    host::host_key::Remove();
    EXPECT_EQ(code, 0u);

    const auto actual = host::ReadBytes(transcript);
    const auto expected =
        host::ReadBytes(host::BinDir() + L"\\conversation\\every_script_expected.txt");
    ASSERT_TRUE(actual.has_value());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Lines(*actual), Lines(*expected));
    EXPECT_EQ(host::ReadBytes(pluginDir.file(L"zvcustom.txt")),
              host::Utf8(L"\uFEFF\u266a %Artist \u2013 %Title \u266a\r\n"));
}

TEST(ChatHost, SaysSoAndFailsWhenThePluginIsNotRegistered) {
    const std::wstring dll = L"\"" + host::PluginDllPath() + L"\"";
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u " + dll), 0u);
    host::TempDir temp;
    const DWORD code = host::RunProgram(HostCommand(L""), L"", temp.file(L"out.txt"));
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s " + dll), 0u);
    EXPECT_EQ(code, 2u);
    const auto output = host::ReadBytes(temp.file(L"out.txt"));
    ASSERT_TRUE(output.has_value());
    EXPECT_NE(output->find("zvhost: the plug-in zorvansong.zorvan is not registered; register "
                           "zorvan.dll with regsvr32 first"),
              std::string::npos)
        << *output;
}

// --- the host at a console of its own -------------------------------------------------------

// A program in a new console, as a user runs it in a terminal: this test attaches to that
// console, types into it and reads its screen.
class ConsoleProgram {
public:
    // A test program that is itself at a console (run by hand in a terminal) would lose it, and
    // all the output after, by attaching to another one; CTest gives it pipes.
    static bool Possible() {
        for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
            if (host_kit::IsConsole(GetStdHandle(which))) return false;
        return true;
    }

    explicit ConsoleProgram(const std::wstring& commandLine) {
        std::wstring line = commandLine;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                  CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                  &startup, &info) != FALSE;
        if (!started_) return;
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        FreeConsole();
        for (int i = 0; i < 200 && !attached_; ++i) {
            attached_ = AttachConsole(info.dwProcessId) != FALSE;
            if (!attached_) Sleep(50);
        }
        // Ctrl-C typed into the console reaches this test too: only the program acts on it.
        SetConsoleCtrlHandler(nullptr, TRUE);
        input_.reset(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
        screen_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    }
    ~ConsoleProgram() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.get(), 99);
        input_.reset();
        screen_.reset();
        if (attached_) FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
    }
    ConsoleProgram(const ConsoleProgram&) = delete;
    ConsoleProgram& operator=(const ConsoleProgram&) = delete;

    bool ready() const { return started_ && attached_ && input_ && screen_; }
    DWORD id() const { return GetProcessId(process_.get()); }

    // Each character as a key press and its release, as the keyboard gives them.
    void Type(const std::wstring& text) {
        std::vector<INPUT_RECORD> keys;
        for (wchar_t c : text) {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.bKeyDown = TRUE;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.uChar.UnicodeChar = c;
            if (c == L'\r') key.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
            if (c < L' ' && c != L'\r') {
                key.Event.KeyEvent.wVirtualKeyCode = static_cast<WORD>('A' + c - 1);
                key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
            }
            keys.push_back(key);
            key.Event.KeyEvent.bKeyDown = FALSE;
            keys.push_back(key);
        }
        DWORD written = 0;
        EXPECT_TRUE(WriteConsoleInputW(input_.get(), keys.data(), static_cast<DWORD>(keys.size()),
                                       &written));
    }

    // The screen's rows, without trailing blanks, and without the empty rows at the end.
    std::vector<std::wstring> Screen() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(screen_.get(), &info)) return {};
        std::vector<std::wstring> rows;
        for (SHORT y = 0; y < info.dwSize.Y; ++y) {
            std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(screen_.get(), row.data(), info.dwSize.X, COORD{0, y},
                                        &read);
            row.resize(read);
            while (!row.empty() && row.back() == L' ') row.pop_back();
            rows.push_back(row);
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }

    // Waits (a generous bound) until a row of the screen is this one.
    bool Shows(const std::wstring& row) const {
        for (int i = 0; i < 160; ++i) {
            for (const std::wstring& shown : Screen())
                if (shown == row) return true;
            Sleep(50);
        }
        return false;
    }

    // The program's exit code once it has ended within a generous bound, or -1.
    DWORD Ended() const {
        if (WaitForSingleObject(process_.get(), 15000) != WAIT_OBJECT_0) return DWORD(-1);
        DWORD code = DWORD(-1);
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    bool started_ = false, attached_ = false;
    zorvan_win32::UniqueHandle process_, input_, screen_;
};

std::wstring Rows(const std::vector<std::wstring>& rows) {
    std::wstring all;
    for (const std::wstring& row : rows) all += row + L"\n";
    return all;
}

const std::wstring kReleased = L"[host] plug-in uninitialised and released";

// The host at a console with the player playing title, once it waits for the first line.
void StartAtAConsole(ConsoleProgram& hostProgram) {
    ASSERT_TRUE(hostProgram.ready());
    ASSERT_TRUE(hostProgram.Shows(L">")) << host::Utf8(Rows(hostProgram.Screen()));
}

// What a user types at the host in a terminal arrives exactly, and the terminal shows every
// script exactly as the plug-in announced it.
TEST(ChatHostAtAConsole, ShowsAndReadsEveryScriptExactly) {
    if (!ConsoleProgram::Possible())
        GTEST_SKIP() << "this test program is at a console: pipe its output (| cat) or use CTest";
    host::TempDir pluginDir;
    host::host_key::SetPluginDir(pluginDir.path());
    ConsoleProgram hostProgram(
        HostCommand(L"--player \"\u5742\u672c\u9f8d\u4e00 - [Album] "
                    L"\u0417\u0432\u0435\u0437\u0434\u0430     [Zorvan2000]\""));
    StartAtAConsole(hostProgram);
    hostProgram.Type(L"/xzvsettext \u266a %Artist \u2013 %Title\r");
    EXPECT_TRUE(hostProgram.Shows(L"  (nothing to send)"))
        << host::Utf8(Rows(hostProgram.Screen()));
    hostProgram.Type(L"/xzvc\r");
    EXPECT_TRUE(hostProgram.Shows(L"sent: \u266a \u5742\u672c\u9f8d\u4e00 \u2013 "
                                  L"\u0417\u0432\u0435\u0437\u0434\u0430"))
        << host::Utf8(Rows(hostProgram.Screen()));
    hostProgram.Type(L"/quit\r");
    EXPECT_EQ(hostProgram.Ended(), 0u);
    host::host_key::Remove();
    EXPECT_EQ(host::ReadBytes(pluginDir.file(L"zvcustom.txt")),
              host::Utf8(L"\uFEFF\u266a %Artist \u2013 %Title\r\n"));
}

// Every way a user ends the session at a console ends it the same way: the plug-in is
// uninitialised and released, the player ends, and no control character is sent as a message.
TEST(ChatHostAtAConsole, EndOfInputAndCtrlCEndTheSessionTheSameWay) {
    if (!ConsoleProgram::Possible())
        GTEST_SKIP() << "this test program is at a console: pipe its output (| cat) or use CTest";
    struct Ending {
        const char* name;
        std::function<void(ConsoleProgram&)> act;
        const wchar_t* lastSent; // the message sent before the ending, if any
    };
    const Ending endings[] = {
        {"Ctrl-D on an empty line", [](ConsoleProgram& p) { p.Type(L"\x04"); }, nullptr},
        {"Ctrl-Z on an empty line", [](ConsoleProgram& p) { p.Type(L"\x1a"); }, nullptr},
        {"Ctrl-D after text", [](ConsoleProgram& p) { p.Type(L"bye\x04"); }, L"sent: bye"},
        {"Ctrl-C typed", [](ConsoleProgram& p) { p.Type(L"\x03"); }, nullptr},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        ConsoleProgram hostProgram(HostCommand(L""));
        StartAtAConsole(hostProgram);
        ending.act(hostProgram);
        EXPECT_TRUE(hostProgram.Shows(kReleased)) << host::Utf8(Rows(hostProgram.Screen()));
        EXPECT_EQ(hostProgram.Ended(), 0u);
        std::vector<std::wstring> sent;
        for (const std::wstring& row : hostProgram.Screen())
            if (row.rfind(L"sent:", 0) == 0) sent.push_back(row);
        EXPECT_EQ(sent, ending.lastSent ? std::vector<std::wstring>{ending.lastSent}
                                        : std::vector<std::wstring>{})
            << host::Utf8(Rows(hostProgram.Screen()));
        EXPECT_EQ(FindWindowA("ZORVAN2000_CLASS", nullptr), nullptr);
    }
}

// The stand-in player run by hand at a console: a title typed there stands in its window as
// typed, in either kind of window (an ANSI one holds what the ANSI code page holds).
TEST(PlayerAtAConsole, TakesTypedTitlesExactly) {
    if (!ConsoleProgram::Possible())
        GTEST_SKIP() << "this test program is at a console: pipe its output (| cat) or use CTest";
    struct Case {
        const wchar_t* option;
        std::wstring typed;
    };
    const Case cases[] = {
        {L"", L"\u041a\u0438\u043d\u043e - [\u5742\u672c] \u266a Song     [Zorvan2000]"},
        {L"--ansi ", L"Caf\u00e9 - [Album] Cr\u00e8me     [Zorvan2000]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(host::Utf8(c.option));
        ConsoleProgram player(L"\"" + host::BinDir() + L"\\zvplayer.exe\" " + c.option +
                              L"\"first\"");
        ASSERT_TRUE(player.ready());
        ASSERT_TRUE(player.Shows(L"playing")) << host::Utf8(Rows(player.Screen()));
        player.Type(c.typed + L"\r");
        EXPECT_TRUE(player.Shows(L"title set")) << host::Utf8(Rows(player.Screen()));
        const HWND window = FindWindowW(L"ZORVAN2000_CLASS", nullptr);
        ASSERT_NE(window, nullptr);
        wchar_t title[256] = L"";
        GetWindowTextW(window, title, 256);
        EXPECT_EQ(std::wstring(title), c.typed);
        player.Type(L"\x04");
        EXPECT_EQ(player.Ended(), 0u);
    }
}

// --- the command line -------------------------------------------------------------------------

// Each command line as a user types it: a wrong one says what was wrong and how to call the
// host, and exits 2 before anything starts; a right one plays the song it names (the sample
// song unless another is named) in the window kind it names.
TEST(ChatHost, TakesTheOptionsItKnowsAndNamesTheWrongOne) {
    const std::string usage = "usage: zvhost.exe [--ansi-player] [--player TITLE]";
    const std::string sample = "[host] player playing \"Some Artist - [Some Album #03] Some Song"
                               "     [Zorvan2000]\"";
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
        std::vector<std::string> output; // the whole output of a wrong one; lines of a right one
    };
    const Case cases[] = {
        {L"--bogus", 2, {"zvhost: unknown option --bogus", usage}},
        {L"--player", 2, {"zvhost: --player needs the player's title", usage}},
        {L"--ansi-player --player", 2, {"zvhost: --player needs the player's title", usage}},
        {L"--player \"A - [B] C     [X]\" extra", 2, {"zvhost: unknown option extra", usage}},
        {L"--help", 0, {usage}},
        {L"",
         0,
         {sample, "sent: Some Artist - Some Song", "[host] plug-in uninitialised and released"}},
        {L"--ansi-player",
         0,
         {sample, "sent: Some Artist - Some Song", "[host] plug-in uninitialised and released"}},
        {L"--player \"A - [B] C     [X]\" --ansi-player",
         0,
         {"[host] player playing \"A - [B] C     [X]\"", "sent: A - C",
          "[host] plug-in uninitialised and released"}},
    };
    host::TempDir temp;
    host::host_key::SetPluginDir(temp.path());
    // No /quit: the end of the piped input ends the session.
    ASSERT_TRUE(host_kit::WriteBytes(temp.file(L"in.txt"), "(!XZVS)\n"));
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(host::Utf8(c.arguments));
        // A file of its own each: a player that is still ending may hold the last one open.
        const std::wstring out = temp.file(L"out" + std::to_wstring(++run) + L".txt");
        const DWORD code = host::RunProgram(HostCommand(c.arguments), temp.file(L"in.txt"), out);
        EXPECT_EQ(code, c.exitCode);
        const auto output = host::ReadBytes(out);
        ASSERT_TRUE(output.has_value());
        const std::vector<std::string> lines = Lines(*output);
        if (c.exitCode != 0 || c.output.size() == 1) {
            EXPECT_EQ(lines, c.output);
            continue;
        }
        auto at = lines.begin();
        for (const std::string& expected : c.output) {
            at = std::find(at, lines.end(), expected);
            EXPECT_NE(at, lines.end()) << "no line \"" << expected << "\" (in order) in\n"
                                       << *output;
        }
        EXPECT_EQ(lines.back(), "[host] plug-in uninitialised and released") << *output;
    }
    host::host_key::Remove();
}

} // namespace
