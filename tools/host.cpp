// Stand-in chat host: loads the plug-in by its ProgID, drives it late-bound through IDispatch in
// the host's order of calls, and turns each line typed into one outgoing message.
//
//   zvhost.exe [--ansi-player] [--player "Artist - [Album #01] Song     [Zorvan2000]"]
//
// The stand-in player's window is a Unicode one; --ansi-player makes it the ANSI window of
// older players. Lines are read and printed as UTF-8 whatever the console's code page.
// A line starting with "/" is a command for the plug-in (command word, blank, argument); any
// other line is a message whose "(!...)" tags the plug-in may replace. The host's own commands
// (/player TITLE, /player off, /help, /quit) drive the stand-in player, zvplayer.exe, beside this
// program. Message boxes the plug-in shows are printed and dismissed.

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <oleauto.h>

#include <cstdio>
#include <iostream>
#include <optional>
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

// --- console text: UTF-8 on both sides -------------------------------------------------------

std::wstring FromUtf8(const std::string& text) { return host_kit::Widen(CP_UTF8, text); }
std::string ToUtf8(const std::wstring& text) { return host_kit::Narrow(CP_UTF8, text); }

void Say(const std::wstring& line) {
    const std::string bytes = ToUtf8(line) + "\n";
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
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
        if (line == L"/quit") return false;
        if (line == L"/help") {
            Help();
        } else if (line == L"/player off") {
            player_.Stop();
            Say(L"[host] player stopped");
        } else if (line.rfind(L"/player ", 0) == 0) {
            const std::wstring title = line.substr(8);
            if (player_.Play(title))
                Say(L"[host] player playing " + Quoted(title));
            else
                Say(L"[host] the stand-in player zvplayer.exe could not be started");
        } else if (!line.empty() && line[0] == L'/') {
            Command(line);
        } else {
            Message(line);
        }
        return true;
    }

    static void Help() {
        Say(L"[host] Type a message to send it; \"(!...)\" tags in it go to the plug-in.");
        Say(L"[host] A line starting with / is a command for the plug-in: /word argument");
        Say(L"[host] Host commands: /player TITLE (start or retitle the player), /player off,");
        Say(L"[host]                /help, /quit");
    }

private:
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

bool ReadLine(bool interactive, std::wstring& line) {
    if (interactive) {
        std::fputs("> ", stdout);
        std::fflush(stdout);
    }
    std::string bytes;
    if (!std::getline(std::cin, bytes)) return false;
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    line = FromUtf8(bytes);
    if (!interactive) Say(L"> " + line); // a piped conversation reads as a transcript
    return true;
}

std::optional<std::wstring> PlayerOption(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--player") return std::wstring(argv[i + 1]);
    return std::nullopt;
}

host_kit::WindowKind PlayerKind(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::wstring(argv[i]) == L"--ansi-player") return host_kit::WindowKind::Ansi;
    return host_kit::WindowKind::Unicode;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    const bool interactive = _isatty(_fileno(stdin)) != 0;

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Say(L"zvhost: COM could not be initialised");
        return 1;
    }
    int status = 0;
    {
        host_kit::ComPtr<IDispatch> plugin;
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
            host_kit::PlayerProcess player(PlayerKind(argc, argv));
            {
                Host host(plugin.get(), player);
                if (const std::optional<std::wstring> title = PlayerOption(argc, argv))
                    host.Handle(L"/player " + *title);
                host.Start();
                if (interactive) Host::Help();
                std::wstring line;
                while (ReadLine(interactive, line) && host.Handle(line)) {}
                host.Finish();
            }
            plugin.reset();
            Say(L"[host] plug-in uninitialised and released");
        }
    }
    CoUninitialize();
    return status;
}
