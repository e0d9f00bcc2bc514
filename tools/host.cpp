// Stand-in chat host: loads the plug-in by its ProgID, drives it late-bound through IDispatch in
// the host's order of calls, and turns each line typed into one outgoing message.
//
//   ./zorvan.sh host [--ansi-player] [--player "Artist - [Album #01] Song     [Zorvan2000]"]
//
// (zorvan.sh builds and registers the plug-in and runs zvhost.exe with these options.) The
// stand-in player plays the sample song unless --player names another title. Its window is
// a Unicode one; --ansi-player makes it the ANSI window of older players. At a console, lines
// are read and printed wide, so the terminal shows every script; a pipe or file is read and
// written as UTF-8. A line starting with "/" is a command for the plug-in (command word, blank,
// argument); any other line is a message whose "(!...)" tags the plug-in may replace. The host's
// own commands (/player TITLE, /player off, /help, /quit), in any letter case as the plug-in's,
// drive the stand-in player, zvplayer.exe, beside this program. Message boxes the plug-in shows
// are printed and dismissed. The end of input (Ctrl-D or Ctrl-Z on an empty line at a console),
// /quit and Ctrl-C all end the session the same way: the plug-in uninitialised and released.

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "tools/host_kit/automation.h"
#include "tools/host_kit/message_boxes.h"
#include "tools/host_kit/player_process.h"
#include "tools/host_kit/text.h"

namespace {

using host_kit::Arg;
using host_kit::CallByName;
using host_kit::CallResult;
using host_kit::kProgId;
using host_kit::UniqueBstr;

constexpr wchar_t kSampleSong[] = L"Some Artist - [Some Album #03] Some Song     [Zorvan2000]";

void Say(const std::wstring& line) {
    host_kit::WriteText(GetStdHandle(STD_OUTPUT_HANDLE), line + L"\n");
}

// Shows a string as the host received it, so blanks and line breaks stay visible.
std::wstring Quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'\r')
            out += L"\\r";
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'"' || c == L'\\')
            out += std::wstring(L"\\") + c;
        else
            out += c;
    }
    return out + L"\"";
}

// Sent text as the conversation window would show it: line breaks as breaks, none at the end.
std::wstring Displayed(std::wstring text) {
    std::wstring out;
    for (wchar_t c : text)
        if (c != L'\r') out += c;
    while (!out.empty() && out.back() == L'\n') out.pop_back();
    return out;
}

// A word of the host's own, in any letter case as the plug-in's words (and in every locale).
bool IsWord(const std::wstring& typed, const wchar_t* word) {
    return CompareStringOrdinal(typed.c_str(), static_cast<int>(typed.size()), word, -1, TRUE) ==
           CSTR_EQUAL;
}

std::wstring WithoutOuterBlanks(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) return L"";
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

std::wstring Hex(HRESULT hr) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// --- the conversation --------------------------------------------------------------------------

class Host {
public:
    Host(IDispatch* plugin, host_kit::PlayerProcess& player) : plugin_(plugin), player_(player) {}

    CallResult Call(const wchar_t* name, std::vector<Arg> args) {
        CallResult result = CallByName(plugin_, name, std::move(args));
        for (const host_kit::SeenMessageBox& box : boxes_.seen())
            Say(L"  [message box \"" + box.caption + L"\"] " + box.text);
        boxes_.clear();
        if (FAILED(result.hr))
            Say(std::wstring(L"  ") + name + L" failed: " + Hex(result.hr) +
                (result.description.empty() ? L"" : L" " + result.description));
        return result;
    }

    static std::wstring Bool(const CallResult& r) { return r.boolean() ? L"True" : L"False"; }

    void Start() {
        Call(L"Initialize", {Arg::Long(1), Arg::String(L"user@example.org"), Arg::Object(nullptr)});
        UniqueBstr name;
        long commands = 0, tags = 0;
        Call(L"GetPublishInfo", {Arg::StringRef(name), Arg::LongRef(commands), Arg::LongRef(tags)});
        Say(L"Plug-in: " + name.str());
        Say(L"Commands:");
        for (long i = 1; i <= commands; ++i) {
            UniqueBstr cmdName, value, help;
            Call(L"GetPublishCommandInfo", {Arg::Long(i), Arg::StringRef(cmdName),
                                            Arg::StringRef(value), Arg::StringRef(help)});
            Say(L"  /" + value.str() + L"  (" + cmdName.str() + L")");
        }
        Say(L"Tags:");
        for (long i = 1; i <= tags; ++i) {
            UniqueBstr tagName, value;
            Call(L"GetPublishTagInfo",
                 {Arg::Long(i), Arg::StringRef(tagName), Arg::StringRef(value)});
            Say(L"  " + value.str() + L"  (" + tagName.str() + L")");
        }
    }

    void Finish() { Call(L"Uninitialize", {}); }

    // Returns false when the conversation ends.
    bool Handle(const std::wstring& line) {
        const size_t blank = line.find(L' ');
        const std::wstring word = line.substr(0, blank);
        if (IsWord(word, L"/quit")) return false;
        if (IsWord(word, L"/help")) {
            Help();
        } else if (IsWord(word, L"/player")) {
            Player(blank == std::wstring::npos ? L"" : line.substr(blank + 1));
        } else if (!line.empty() && line[0] == L'/') {
            Command(line);
        } else {
            Message(line);
        }
        return true;
    }

    // Starts or retitles the player, whatever the title.
    void Play(const std::wstring& title) {
        if (player_.Play(title))
            Say(L"[host] player playing " + Quoted(title));
        else
            Say(L"[host] the stand-in player zvplayer.exe could not be started");
    }

    static void Help() {
        Say(L"[host] Type a message to send it; \"(!...)\" tags in it go to the plug-in.");
        Say(L"[host] A line starting with / is a command for the plug-in: /word argument");
        Say(L"[host] Host commands: /player TITLE (start or retitle the player), /player off,");
        Say(L"[host]                /help, /quit");
        Say(L"[host] A title the plug-in reads: \"Artist - [Album] Song     [Zorvan2000]\"");
    }

private:
    void Player(const std::wstring& title) {
        const std::wstring word = WithoutOuterBlanks(title);
        if (word.empty()) {
            Say(L"[host] usage: /player TITLE, a title as \"Artist - [Album] Song     "
                L"[Zorvan2000]\" (start or retitle the player), or /player off");
        } else if (IsWord(word, L"off")) {
            if (!player_.running()) {
                Say(L"[host] no player is running");
                return;
            }
            player_.Stop();
            Say(L"[host] player stopped");
        } else {
            Play(title);
        }
    }

    void Command(const std::wstring& line) {
        const size_t blank = line.find(L' ');
        const std::wstring word = line.substr(0, blank);
        const std::wstring argument = blank == std::wstring::npos ? L"" : line.substr(blank + 1);
        UniqueBstr result; // null: not written by the plug-in
        CallResult r = Call(L"ParseCommand", {Arg::String(word), Arg::String(argument),
                                              Arg::Object(nullptr), Arg::StringRef(result)});
        if (FAILED(r.hr)) return;
        if (!result.get()) {
            Say(L"  ParseCommand " + Bool(r) + L", sResult not written: not the plug-in's command");
            return;
        }
        Say(L"  ParseCommand " + Bool(r) + L", sResult " + Quoted(result.str()));
        if (result.str().empty())
            Say(L"  (nothing to send)");
        else
            Say(L"sent: " + Displayed(result.str()));
    }

    void Message(const std::wstring& line) {
        std::wstring sent;
        size_t pos = 0;
        while (pos < line.size()) {
            const size_t open = line.find(L"(!", pos);
            const size_t close = open == std::wstring::npos ? open : line.find(L')', open);
            if (close == std::wstring::npos) break;
            sent += line.substr(pos, open - pos);
            const std::wstring tag = line.substr(open, close - open + 1);
            UniqueBstr result;
            CallResult r =
                Call(L"ParseTag", {Arg::String(tag), Arg::Object(nullptr), Arg::StringRef(result)});
            if (SUCCEEDED(r.hr) && r.boolean()) {
                Say(L"  ParseTag " + tag + L" -> " + Quoted(result.str()));
                sent += result.str();
            } else {
                sent += tag;
            }
            pos = close + 1;
        }
        sent += line.substr(pos < line.size() ? pos : line.size());
        Say(L"sent: " + Displayed(sent));
    }

    IDispatch* plugin_;
    host_kit::PlayerProcess& player_;
    host_kit::MessageBoxWatch boxes_;
};

// --- the session's input ------------------------------------------------------------------------

// Set by Ctrl-C (or Ctrl-Break, or the console closing); the session ends as at the end of input.
HANDLE interrupted = nullptr;
// Set once the session has ended and the plug-in is released.
HANDLE finished = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    SetEvent(interrupted);
    // The process ends when this returns from a closing console: give the session its time.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(finished, 4000);
    return TRUE;
}

// Lines are read on a thread of their own, one when asked, so that Ctrl-C also ends a session
// that waits for a line.
class Input {
public:
    Input() : reader_(GetStdHandle(STD_INPUT_HANDLE)) {
        CloseHandle(CreateThread(nullptr, 0, Reading, this, 0, nullptr));
    }
    bool console() const { return reader_.console(); }
    bool ended() const { return reader_.ended(); }

    // The next line; false at the end of input or when the session was interrupted.
    bool Next(std::wstring& line) {
        SetEvent(wanted_);
        const HANDLE events[] = {interrupted, ready_}; // an interruption wins
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1 || !got_)
            return false;
        line = line_;
        return true;
    }

private:
    static DWORD WINAPI Reading(LPVOID self) {
        auto& input = *static_cast<Input*>(self);
        do {
            WaitForSingleObject(input.wanted_, INFINITE);
            input.got_ = input.reader_.Read(input.line_);
            SetEvent(input.ready_);
        } while (input.got_);
        return 0;
    }

    host_kit::LineReader reader_;
    HANDLE wanted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::wstring line_;
    bool got_ = false;
};

// --- the command line ----------------------------------------------------------------------------

// Named as the user runs it.
constexpr wchar_t kUsage[] = L"usage: ./zorvan.sh host [--ansi-player] [--player TITLE]";

struct Options {
    host_kit::WindowKind kind = host_kit::WindowKind::Unicode;
    std::wstring title = kSampleSong;
    std::wstring error; // what was wrong with the command line
    bool help = false;
};

Options ParseOptions(int argc, wchar_t** argv) {
    Options options;
    for (int i = 1; i < argc && options.error.empty(); ++i) {
        const std::wstring option = argv[i];
        if (option == L"--ansi-player")
            options.kind = host_kit::WindowKind::Ansi;
        else if (option == L"--player" && i + 1 < argc)
            options.title = argv[++i];
        else if (option == L"--player")
            options.error = L"--player needs the player's title";
        else if (option == L"--help" || option == L"-h" || option == L"/?")
            options.help = true;
        else
            options.error = L"unknown option " + option;
    }
    return options;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const Options options = ParseOptions(argc, argv);
    if (options.help) {
        Say(kUsage);
        return 0;
    }
    if (!options.error.empty()) {
        host_kit::WriteText(GetStdHandle(STD_ERROR_HANDLE),
                            L"zorvan.sh host: " + options.error + L"\n" + kUsage + L"\n");
        return 2;
    }
    interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A process group of its own starts with Ctrl-C ignored; the session takes it as an ending.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Say(L"zvhost: COM could not be initialised");
        return 1;
    }
    int status = 0;
    {
        zorvan_win32::ComPtr<IDispatch> plugin;
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
        if (FAILED(hr)) {
            Say(L"zvhost: the plug-in " + std::wstring(kProgId) +
                L" is not registered; register zorvan.dll with regsvr32 first (" + Hex(hr) + L")");
            status = 2;
        } else if (FAILED(hr = host_kit::CreatePlugin(IID_IDispatch, plugin))) {
            Say(L"zvhost: the plug-in " + std::wstring(kProgId) + L" could not be created (" +
                Hex(hr) + L")");
            status = 3;
        } else {
            host_kit::PlayerProcess player(options.kind);
            {
                Host host(plugin.get(), player);
                host.Play(options.title);
                host.Start();
                // Never destroyed: its thread may still wait for a line when the session ends.
                static Input& input = *new Input;
                const bool interactive = input.console();
                if (interactive) Host::Help();
                for (std::wstring line;;) {
                    const bool prompted = interactive && !input.ended();
                    if (prompted) host_kit::WriteText(GetStdHandle(STD_OUTPUT_HANDLE), L"> ");
                    const bool got = input.Next(line);
                    // Enter did not end the typed line: go on below it.
                    if (prompted && (!got || input.ended())) Say(L"");
                    if (!got) break;
                    if (!interactive)
                        Say(L"> " + line); // a piped conversation reads as a transcript
                    if (!host.Handle(line)) break;
                }
                host.Finish();
            }
            plugin.reset();
            Say(L"[host] plug-in uninitialised and released");
        }
    }
    CoUninitialize();
    SetEvent(finished);
    return status;
}
