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

// The host's own commands, in any letter case as the plug-in's: /player without a title gives
// its usage, /player off says whether a player was running; none of them reaches the plug-in.
TEST(ChatHost, HostCommandsMatchInAnyLetterCaseAndSayWhatTheyDid) {
    const std::vector<std::string> help = {
        "[host] Type a message to send it; \"(!...)\" tags in it go to the plug-in.",
        "[host] A line starting with / is a command for the plug-in: /word argument",
        "[host] Host commands: /player TITLE (start or retitle the player), /player off,",
        "[host]                /help, /quit",
        "[host] A title the plug-in reads: \"Artist - [Album] Song     [Zorvan2000]\""};
    const std::string usage = "[host] usage: /player TITLE, a title as \"Artist - [Album] Song"
                              "     [Zorvan2000]\" (start or retitle the player), or /player off";
    struct Case {
        std::string typed;
        std::vector<std::string> answer;
    };
    const Case cases[] = {
        {"/HELP", help},
        {"/Help", help},
        {"/player", {usage}},
        {"/PLAYER   ", {usage}},
        {"/Player OFF", {"[host] player stopped"}},
        {"/player off", {"[host] no player is running"}},
        {"/PLAYER A - [B] C     [Zorvan2000]",
         {"[host] player playing \"A - [B] C     [Zorvan2000]\""}},
        {"/xzvs", {"  ParseCommand True, sResult \"A - C\"", "sent: A - C"}},
        {"/player  oFF ", {"[host] player stopped"}},
        {"/QUIT", {"[host] plug-in uninitialised and released"}},
    };
    std::string script;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        script += c.typed + "\n";
        expected.push_back("> " + c.typed);
        expected.insert(expected.end(), c.answer.begin(), c.answer.end());
    }
    script += "never read\n";

    host::TempDir temp;
    host::host_key::SetPluginDir(temp.path());
    ASSERT_TRUE(host_kit::WriteBytes(temp.file(L"in.txt"), script));
    const DWORD code =
        host::RunProgram(HostCommand(L""), temp.file(L"in.txt"), temp.file(L"out.txt"));
    host::host_key::Remove();
    EXPECT_EQ(code, 0u);
    const auto output = host::ReadBytes(temp.file(L"out.txt"));
    ASSERT_TRUE(output.has_value());
    const std::vector<std::string> lines = Lines(*output);
    // The conversation from the first line read on.
    const auto first = std::find(lines.begin(), lines.end(), expected.front());
    EXPECT_EQ(std::vector<std::string>(first, lines.end()), expected) << *output;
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

    // Each character as a key press and its release, as the keyboard gives them; kLeft is the
    // left arrow key.
    static constexpr wchar_t kLeft = L'\xe000';
    void Type(const std::wstring& text) {
        std::vector<INPUT_RECORD> keys;
        for (wchar_t c : text) {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.bKeyDown = TRUE;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.uChar.UnicodeChar = c == kLeft ? L'\0' : c;
            if (c == kLeft) key.Event.KeyEvent.wVirtualKeyCode = VK_LEFT;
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
        {"Ctrl-D after a line", [](ConsoleProgram& p) { p.Type(L"bye\r\x04"); }, L"sent: bye"},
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

// Ctrl-D or Ctrl-Z on a line with text neither ends the session nor sends the line: it is
// still being typed, the cursor at its end, and Enter sends all of it.
TEST(ChatHostAtAConsole, EndOfInputKeysAfterTextKeepTheLine) {
    if (!ConsoleProgram::Possible())
        GTEST_SKIP() << "this test program is at a console: pipe its output (| cat) or use CTest";
    constexpr wchar_t kLeft = ConsoleProgram::kLeft;
    struct Case {
        const char* name;
        std::wstring typed;
        const wchar_t* sent;
    };
    const Case cases[] = {
        {"Ctrl-D",
         L"ab\x04"
         L"c\r",
         L"sent: abc"},
        {"Ctrl-Z",
         L"ab\x1a"
         L"c\r",
         L"sent: abc"},
        {"Ctrl-D twice",
         L"ab\x04\x04"
         L"c\r",
         L"sent: abc"},
        {"Ctrl-D with the cursor inside the line",
         std::wstring(L"abc") + kLeft + kLeft +
             L"\x04"
             L"d\r",
         L"sent: abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleProgram hostProgram(HostCommand(L""));
        StartAtAConsole(hostProgram);
        hostProgram.Type(c.typed);
        // (Once one case fails, the others are not waited for.)
        ASSERT_TRUE(hostProgram.Shows(c.sent)) << host::Utf8(Rows(hostProgram.Screen()));
        // The line stands on the screen as sent, after the prompt.
        EXPECT_TRUE(hostProgram.Shows(L"> " + std::wstring(c.sent).substr(6)))
            << host::Utf8(Rows(hostProgram.Screen()));
        // Still in session: the plug-in answers.
        hostProgram.Type(L"/xzvs\r");
        EXPECT_TRUE(hostProgram.Shows(L"sent: Some Artist - Some Song"))
            << host::Utf8(Rows(hostProgram.Screen()));
        hostProgram.Type(L"\x04");
        EXPECT_EQ(hostProgram.Ended(), 0u);
        std::vector<std::wstring> sent;
        for (const std::wstring& row : hostProgram.Screen())
            if (row.rfind(L"sent:", 0) == 0) sent.push_back(row);
        EXPECT_EQ(sent, (std::vector<std::wstring>{c.sent, L"sent: Some Artist - Some Song"}))
            << host::Utf8(Rows(hostProgram.Screen()));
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

// --- the console writer ---------------------------------------------------------------------

// A console is written in pieces; a piece that ended between the two halves of a character
// beyond the Basic Multilingual Plane would show two broken characters. (Wine's console shows
// such characters broken whatever the pieces, so the pieces themselves are looked at.)
TEST(ConsoleText, NoPieceEndsBetweenTheHalvesOfACharacter) {
    const std::wstring note = L"\U0001F3B5"; // two UTF-16 units
    struct Case {
        const char* name;
        std::wstring text;
        size_t maxPiece;
    };
    const Case cases[] = {
        {"a pair across the first boundary", std::wstring(7, L'a') + note + L"b", 8},
        {"a pair just inside the boundary", std::wstring(6, L'a') + note + L"b", 8},
        {"pairs only, an odd boundary", note + note + note + note, 3},
        {"pairs only, the smallest piece", note + note + note, 2},
        {"the console's own piece size", std::wstring(host_kit::kConsolePiece - 1, L'a') + note,
         host_kit::kConsolePiece},
        {"a lone first half at the end", std::wstring(9, L'a') + L"\xD83C", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::wstring_view> pieces = host_kit::ConsolePieces(c.text, c.maxPiece);
        std::wstring joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_FALSE(pieces[i].empty()) << "piece " << i;
            EXPECT_LE(pieces[i].size(), c.maxPiece) << "piece " << i;
            if (i + 1 < pieces.size()) {
                EXPECT_FALSE(IS_HIGH_SURROGATE(pieces[i].back())) << "piece " << i;
            }
            joined += pieces[i];
        }
        EXPECT_EQ(joined, c.text);
    }
    EXPECT_TRUE(host_kit::ConsolePieces(L"").empty());
}

// --- the command line -------------------------------------------------------------------------

// Each command line as a user types it: a wrong one says what was wrong and how to call the
// host, and exits 2 before anything starts; a right one plays the song it names (the sample
// song unless another is named) in the window kind it names.
TEST(ChatHost, TakesTheOptionsItKnowsAndNamesTheWrongOne) {
    const std::string usage = "usage: ./zorvan.sh host [--ansi-player] [--player TITLE]";
    const std::string sample = "[host] player playing \"Some Artist - [Some Album #03] Some Song"
                               "     [Zorvan2000]\"";
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
        std::vector<std::string> output; // the whole output of a wrong one; lines of a right one
    };
    const Case cases[] = {
        {L"--bogus", 2, {"zorvan.sh host: unknown option --bogus", usage}},
        {L"--player", 2, {"zorvan.sh host: --player needs the player's title", usage}},
        {L"--ansi-player --player",
         2,
         {"zorvan.sh host: --player needs the player's title", usage}},
        {L"--player \"A - [B] C     [X]\" extra",
         2,
         {"zorvan.sh host: unknown option extra", usage}},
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
