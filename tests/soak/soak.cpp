// One process, 100,000 mixed calls into the plug-in the way a long chat session makes them, with
// the stand-in player changing its title and stopping now and then. Reports private bytes,
// handles and USER and GDI objects at the start and the end, and fails when any of them grows
// beyond its bound or any call gives a wrong answer.
//
//   zorvan_soak.exe [CALLS]

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/host_kit/automation.h"
#include "tools/host_kit/host_key.h"
#include "tools/host_kit/message_boxes.h"
#include "tools/host_kit/player_process.h"
#include "tools/host_kit/processes.h"
#include "zorvansong.h"

namespace {

using host_kit::Arg;
using host_kit::CallByName;
using host_kit::UniqueBstr;

// Growth allowed between the end of the warm-up and the end of the run.
constexpr SIZE_T kMaxPrivateGrowth = 1 << 20;
constexpr long kMaxHandleGrowth = 4;
constexpr long kMaxGuiGrowth = 4;

// One reading of what the process holds; main takes two and compares them field by field.
struct Usage {
    SIZE_T privateBytes = 0; // committed private memory
    DWORD handles = 0;
    DWORD windows = 0; // windows of this process, message-only ones included
    DWORD user = 0;    // GetGuiResources; Wine answers 0
    DWORD gdi = 0;
};

// Walks the address space: works alike on Windows and Wine, where PrivateUsage reads 0.
SIZE_T CommittedPrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION info{};
    // Steps from region to region, starting at address 0, until VirtualQuery no longer fills the
    // whole structure, which happens past the last address it can describe.
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof(info)) == sizeof(info);
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        // At the top of the address space the next start can wrap round to a low address; without
        // this test the walk would begin again and never end.
        if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < at) break;
    }
    return total;
}

// Counts open handles by asking about each possible value; Wine's GetProcessHandleCount reads 0.
DWORD OpenHandles() {
    DWORD count = 0, flags = 0;
    // Handle values are multiples of four, so this makes 262,143 probes, and the call fails for a
    // value that is not open. Handles with values of 1 << 20 and above are not counted.
    for (ULONG_PTR value = 4; value < (1u << 20); value += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    return count;
}

// Serves as the enumeration callback and is also called directly by OwnWindows. param is the
// address of the DWORD counter, and TRUE keeps the enumeration going.
BOOL CALLBACK CountWindow(HWND window, LPARAM param) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) {
        ++*reinterpret_cast<DWORD*>(param);
        EnumChildWindows(window, CountWindow, param);
    }
    return TRUE;
}

DWORD OwnWindows() {
    DWORD count = 0;
    EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&count));
    // EnumWindows leaves out message-only windows, so they are walked here, each search starting
    // behind the window found last.
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
         w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr))
        CountWindow(w, reinterpret_cast<LPARAM>(&count));
    return count;
}

Usage Measure() {
    Usage u;
    u.privateBytes = CommittedPrivateBytes();
    u.handles = OpenHandles();
    u.windows = OwnWindows();
    u.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    u.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    return u;
}

void Print(const char* when, const Usage& u) {
    std::printf("%-6s private bytes %9lu  handles %4lu  windows %3lu  USER objects %4lu  GDI "
                "objects %4lu\n",
                when, static_cast<unsigned long>(u.privateBytes), u.handles, u.windows, u.user,
                u.gdi);
}

// Converts before subtracting, so a fall from 40 to 38 is -2 and not a huge unsigned number that
// would break the bound.
long Growth(DWORD start, DWORD end) { return static_cast<long>(end) - static_cast<long>(start); }

// Drives the plug-in and remembers what it must answer: artist_ and title_ follow the player,
// template_ the last text set. Steps must run in order from 0, because step 0 sets all three and
// later steps compare against what earlier ones left.
class Soak {
public:
    Soak(_zorvan* plugin, host_kit::PlayerProcess& player) : plugin_(plugin), player_(player) {}

    void Retitle(long n) {
        artist_ = L"Artist " + std::to_wstring(n);
        // The bracket stands behind a single blank, so it has to survive in the title while the
        // player's own suffix is cut.
        title_ = L"Song " + std::to_wstring(n) + L" [live]";
        if (!player_.Play(artist_ + L" - [Album #" + std::to_wstring(n % 100) + L"] " + title_ +
                          L"     [Zorvan2000]"))
            Fail(L"the player did not take its title");
    }

    // Changes the state first, then makes one call chosen by i % 12. The title changes every 250
    // steps and the text every 1000, so answers remembered from an earlier title or text would
    // show up as wrong.
    void Step(long i) {
        if (i % 250 == 0) Retitle(i / 250);
        if (i % 1000 == 0) {
            template_ = L"Soak " + std::to_wstring(i) + L": %Title by %Artist";
            Expect(L"/xzvsettext", Command(L"/xzvsettext", template_), L"", true);
        }
        // Has to come before song is put together, because PlayerGone ends with Retitle(0). At
        // step 5000 the title is first number 20, then number 0 until step 5250.
        if (i % 10000 == 5000) PlayerGone();
        const std::wstring song = artist_ + L" - " + title_;
        switch (i % 12) {
        case 0:
            Expect(L"(!XZVS)", Tag(L"(!XZVS)"), song, true);
            break;
        case 1:
            Expect(L"(!XZVA) early", EarlyTag(L"(!XZVA)"), artist_, true);
            break;
        case 2:
            Expect(L"(!xzvt)", Tag(L"(!xzvt)"), title_, true);
            break;
        case 3:
            Expect(L"/xzvs", Command(L"/XZVS", L""), song, true);
            break;
        case 4:
            // The integer division finds the step that last set the text. Step 2716 expects "Soak
            // 2000: Song 10 [live] by Artist 10" and a line end.
            Expect(L"/xzvc", Command(L"/xzvc", L""),
                   L"Soak " + std::to_wstring(i / 1000 * 1000) + L": " + title_ + L" by " +
                       artist_ + L"\r\n",
                   true);
            break;
        case 5: {
            const Reply r = EarlyCommand(L"/xzvad");
            // rfind with start 0 can match only at the beginning, so this is a prefix test. The
            // command gives a text and yet leaves itself unclaimed.
            if (r.hr != S_OK || r.claimed || r.text.rfind(L"I'm using", 0) != 0)
                Fail(L"/xzvad early");
            break;
        }
        case 6:
            // An unknown word must be left unclaimed and the out-string unwritten.
            Expect(L"/xzvq", Command(L"/xzvq", L"x"), L"untouched", false);
            break;
        case 7: {
            UniqueBstr name;
            long commands = 0, tags = 0;
            auto r = CallByName(plugin_, L"GetPublishInfo",
                                {Arg::StringRef(name), Arg::LongRef(commands), Arg::LongRef(tags)});
            if (!r.boolean() || commands != 4 || tags != 3) Fail(L"GetPublishInfo");
            break;
        }
        case 8: {
            UniqueBstr name, value, help;
            // The answer isn't compared; this step counts through the memory and handles it may
            // leave behind.
            CallByName(plugin_, L"GetPublishCommandInfo",
                       {Arg::Long(i % 6 - 1), Arg::StringRef(name), Arg::StringRef(value),
                        Arg::StringRef(help)});
            break;
        }
        case 9: {
            // Made through the vtable with plain BSTRs, which this step has to free itself. They
            // start null because SysFreeString accepts null when no string was written.
            BSTR name = nullptr, value = nullptr;
            VARIANT result;
            VariantInit(&result);
            plugin_->GetPublishTagInfo(i % 5, &name, &value, &result);
            SysFreeString(name);
            SysFreeString(value);
            break;
        }
        case 10: {
            UniqueBstr send(L"keep");
            auto r = CallByName(plugin_, L"ReceiveNotify",
                                {Arg::String(L"code"), Arg::String(L"text"), Arg::String(L"who"),
                                 Arg::Object(nullptr), Arg::StringRef(send)});
            // The notification must be answered with false and the text to send left as it was.
            if (r.boolean() || send.str() != L"keep") Fail(L"ReceiveNotify");
            break;
        }
        default:
            // Remainder 11: the tag lacks its closing parenthesis, so nothing may be claimed or
            // written.
            Expect(L"not a tag", EarlyTag(L"(!XZVS"), L"untouched", false);
            break;
        }
    }

    long failures() const { return failures_; }
    size_t messages() const { return boxes_.seen().size(); }

private:
    struct Reply {
        // Starts as a failure, so a Reply that was never filled can't pass Expect.
        HRESULT hr = E_FAIL;
        bool claimed = false;
        std::wstring text;
    };

    Reply Tag(const std::wstring& tag) {
        // The marker text tells an out-string the plug-in left alone from one it set to empty.
        UniqueBstr out(L"untouched");
        auto r = CallByName(plugin_, L"ParseTag",
                            {Arg::String(tag), Arg::Object(nullptr), Arg::StringRef(out)});
        return {r.hr, r.boolean(), out.str()};
    }
    // The same question as Tag, but asked through the vtable instead of by name.
    Reply EarlyTag(const std::wstring& tag) {
        UniqueBstr in(tag), out(L"untouched");
        VARIANT_BOOL b = VARIANT_FALSE;
        const HRESULT hr = plugin_->ParseTag(in.get(), nullptr, out.addressof(), &b);
        return {hr, b == VARIANT_TRUE, out.str()};
    }
    Reply Command(const std::wstring& word, const std::wstring& argument) {
        UniqueBstr out(L"untouched");
        auto r = CallByName(
            plugin_, L"ParseCommand",
            {Arg::String(word), Arg::String(argument), Arg::Object(nullptr), Arg::StringRef(out)});
        return {r.hr, r.boolean(), out.str()};
    }
    Reply EarlyCommand(const std::wstring& word) {
        UniqueBstr in(word), out(L"untouched");
        // Starts as true, so the unclaimed answer expected of this call has to be written by the
        // plug-in.
        VARIANT_BOOL b = VARIANT_TRUE;
        const HRESULT hr = plugin_->ParseCommand(in.get(), nullptr, nullptr, out.addressof(), &b);
        return {hr, b == VARIANT_TRUE, out.str()};
    }

    // The player stops between two calls: one message and "N/A", then it plays again.
    void PlayerGone() {
        player_.Stop();
        // Counted after the stop and just before the call, so the difference belongs to this one
        // tag.
        const size_t before = boxes_.seen().size();
        Expect(L"(!XZVS) without player", Tag(L"(!XZVS)"), L"N/A", true);
        if (boxes_.seen().size() != before + 1) Fail(L"one message without the player");
        Retitle(0);
    }

    void Expect(const wchar_t* what, const Reply& r, const std::wstring& text, bool claimed) {
        if (r.hr != S_OK || r.claimed != claimed || r.text != text) Fail(what);
    }

    void Fail(const std::wstring& what) {
        // Each failure counts, but only the first five are printed, as one fault could repeat
        // thousands of times.
        if (++failures_ <= 5) std::printf("wrong answer: %ls\n", what.c_str());
    }

    // Neither the plug-in nor the player is owned here; both must outlive this object.
    _zorvan* plugin_;
    host_kit::PlayerProcess& player_;
    host_kit::MessageBoxWatch boxes_;
    std::wstring artist_, title_, template_;
    long failures_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    // Text that is no number gives 0, which measures an empty run.
    const long calls = argc > 1 ? std::atol(argv[1]) : 100000;
    // Long enough for each kind of call and one stop of the player, at step 5000, so what is
    // allocated once is already there at the first measurement.
    const long warmup = 10000;
    // Unbuffered, so lines already printed are not lost if the process dies.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (host_kit::RunProgram(L"regsvr32.exe /s \"" + host_kit::ProgramDir() + L"\\zorvan.dll\"") !=
        0) {
        std::printf("regsvr32 failed\n");
        return 1;
    }
    const host_kit::ScratchPluginDir pluginDir(L"zorvan-soak-");

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int status = 0;
    {
        // The inner block releases the plug-in and ends the player before CoUninitialize below.
        zorvan_win32::ComPtr<_zorvan> plugin;
        if (FAILED(host_kit::CreatePlugin(IID__zorvan, plugin))) {
            std::printf("the plug-in could not be created\n");
            return 1;
        }
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L"soak@example.org"), Arg::Object(nullptr)});
        host_kit::PlayerProcess player;
        Soak soak(plugin.get(), player);
        for (long i = 0; i < warmup; ++i) soak.Step(i);
        const Usage start = Measure();
        // Goes on from the warm-up's index, so the expected title and text stay in step. With
        // 100,000 calls the player stops ten times in this part.
        for (long i = warmup; i < warmup + calls; ++i) soak.Step(i);
        // Taken before Uninitialize, while the same objects are alive as at the start.
        const Usage end = Measure();
        CallByName(plugin.get(), L"Uninitialize", {});

        std::printf("%ld calls after a warm-up of %ld, %zu message boxes, %ld wrong answers\n",
                    calls, warmup, soak.messages(), soak.failures());
        Print("start", start);
        Print("end", end);
        // Signed and wide, because the unsigned difference would wrap if memory had shrunk.
        const long long privateGrowth =
            static_cast<long long>(end.privateBytes) - static_cast<long long>(start.privateBytes);
        std::printf("growth: private bytes %lld (bound %lu), handles %ld (bound %ld), windows %ld, "
                    "USER %ld, GDI %ld (bound %ld each)\n",
                    privateGrowth, static_cast<unsigned long>(kMaxPrivateGrowth),
                    Growth(start.handles, end.handles), kMaxHandleGrowth,
                    Growth(start.windows, end.windows), Growth(start.user, end.user),
                    Growth(start.gdi, end.gdi), kMaxGuiGrowth);
        // A single wrong answer is enough to fail; a value that shrinks or exactly meets its bound
        // passes.
        if (soak.failures() > 0 || privateGrowth > static_cast<long long>(kMaxPrivateGrowth) ||
            Growth(start.handles, end.handles) > kMaxHandleGrowth ||
            Growth(start.windows, end.windows) > kMaxGuiGrowth ||
            Growth(start.user, end.user) > kMaxGuiGrowth ||
            Growth(start.gdi, end.gdi) > kMaxGuiGrowth) {
            std::printf("FAILED\n");
            status = 1;
        } else {
            std::printf("PASSED\n");
        }
    }
    CoUninitialize();
    return status;
}
