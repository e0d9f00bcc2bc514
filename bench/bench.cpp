// What one announcement costs, against the Win32 calls it cannot avoid, measured interleaved in
// one process so that machine noise falls on both sides alike. Prints medians and ratios.
//
//   zvbench.exe [SAMPLES]

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tools/host_kit/automation.h"
#include "tools/host_kit/host_key.h"
#include "tools/host_kit/player_process.h"
#include "zorvansong.h"

namespace {

using host_kit::UniqueBstr;

// Timing 20 calls together spreads the cost of the two clock reads over them.
constexpr int kBatch = 20; // operations per timed sample

double Now() {
    // The counter's frequency is fixed while the system runs, so it is queried once, on the first
    // call.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle values
// (index 2 of 4), an empty list 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Microseconds per operation: the median over samples of batches.
double TimeBatch(const std::function<void()>& op) {
    const double start = Now();
    for (int i = 0; i < kBatch; ++i) op();
    // Seconds to microseconds, shared among the batch: 0.0002 s for 20 calls is 10 us each.
    return (Now() - start) * 1e6 / kBatch;
}

// Medians of several operations, timed in turn sample after sample.
std::vector<double> Interleaved(int samples, const std::vector<std::function<void()>>& ops) {
    // times[k] collects the samples of ops[k], and the medians come back in the same order, which
    // the caller relies on when it reads them by index.
    std::vector<std::vector<double>> times(ops.size());
    for (int i = 0; i < samples; ++i)
        for (std::size_t k = 0; k < ops.size(); ++k) times[k].push_back(TimeBatch(ops[k]));
    std::vector<double> medians;
    for (const std::vector<double>& t : times) medians.push_back(Median(t));
    return medians;
}

// The least a song lookup needs: find the window, one wide read into a fixed buffer.
std::wstring WideWindowRead() {
    const HWND window = FindWindowW(L"ZORVAN2000_CLASS", nullptr);
    wchar_t text[512];
    // The 512 includes the terminator, so at most 511 characters are read. With no window found
    // the call returns 0 and the result is empty.
    const int got = GetWindowTextW(window, text, 512);
    return std::wstring(text, got > 0 ? static_cast<size_t>(got) : 0);
}

// The lookup as ANSI programs make it: find the window, ask the length, read.
std::string AnsiWindowRead() {
    const HWND window = FindWindowA("ZORVAN2000_CLASS", nullptr);
    const int length = GetWindowTextLengthA(window);
    // One extra character for the terminator GetWindowTextA writes; the resize below cuts the
    // string back to the characters actually copied.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int got = GetWindowTextA(window, text.data(), length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// The file half of the bare cost of /xzvc: open, ask the size, read once, close.
std::string BareFileRead(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes(static_cast<size_t>(GetFileSize(file, nullptr)), '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    return bytes;
}

DISPID IdOf(IDispatch* object, const wchar_t* name) {
    // GetIDsOfNames takes pointers to non-const characters, so the name is copied into a writable
    // string.
    std::wstring copy = name;
    LPOLESTR names[] = {copy.data()};
    DISPID id = DISPID_UNKNOWN;
    object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// An Invoke as a host makes it, with the dispatch id resolved once beforehand.
void InvokeWith(IDispatch* object, DISPID id, std::vector<VARIANT> argsLastFirst) {
    // DISPPARAMS holds its arguments in reverse order, so callers list the last parameter first.
    DISPPARAMS params{argsLastFirst.data(), nullptr, static_cast<UINT>(argsLastFirst.size()), 0};
    VARIANT result;
    VariantInit(&result);
    object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                   nullptr);
    // Clears only the returned value; the strings in the arguments stay the caller's.
    VariantClear(&result);
}

// Wraps the BSTR without copying it. The caller keeps ownership, so the VARIANT must not be
// cleared.
VARIANT Str(BSTR b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return v;
}
// Passes the address of the caller's BSTR, through which the called method can hand back its text;
// the variable must outlive the call.
VARIANT Ref(BSTR* b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = b;
    return v;
}
VARIANT NoObject() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    return v;
}

// The pointer comes back empty when the object cannot be created, and Initialize is then skipped.
zorvan_win32::ComPtr<_zorvan> CreateAndInitialize() {
    zorvan_win32::ComPtr<_zorvan> plugin;
    host_kit::CreatePlugin(IID__zorvan, plugin);
    if (plugin)
        host_kit::CallByName(plugin.get(), L"Initialize",
                             {host_kit::Arg::Long(1), host_kit::Arg::String(L"bench@example.org"),
                              host_kit::Arg::Object(nullptr)});
    return plugin;
}

void Row(const char* what, double floor, double plugin, double target) {
    // The plug-in's time as a multiple of the bare calls: 11.5 us over a floor of 10 us is 1.15x,
    // which meets a target of 1.2.
    const double ratio = plugin / floor;
    std::printf("%-34s %9.2f us %9.2f us %7.2fx  (target %.1fx: %s)\n", what, floor, plugin, ratio,
                target, ratio <= target ? "met" : "missed");
}

// Unlike Row, passes only when the plug-in is strictly faster than the ANSI calls; an equal time
// is a miss.
void Below(const char* what, double plugin, double oldFloor) {
    std::printf("%-34s %9.2f us %9.2f us %7.2fx  (below the ANSI calls: %s)\n", what, oldFloor,
                plugin, plugin / oldFloor, plugin < oldFloor ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv) {
    // At least 5 samples, also for an argument that is not a number, which atoi turns into 0. The
    // default is odd, so the median is the true middle sample.
    const int samples = argc > 1 ? std::max(5, std::atoi(argv[1])) : 301;
    // Unbuffered, so each line appears at once even if a later step hangs or crashes.
    setvbuf(stdout, nullptr, _IONBF, 0);

    const host_kit::ScratchPluginDir pluginDir(L"zorvan-bench-");

    // COM has to be initialised on this thread before the first object is created.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::printf("zvbench: %d samples of %d operations each, interleaved; medians per operation\n\n",
                samples, kBatch);

    // Object creation and Initialize: the first loads the DLL and its type library.
    const double firstStart = Now();
    zorvan_win32::ComPtr<_zorvan> plugin = CreateAndInitialize();
    const double first = (Now() - firstStart) * 1e6;
    if (!plugin.get()) {
        std::printf("the plug-in could not be created (is zorvan.dll registered?)\n");
        return 1;
    }
    std::vector<double> later;
    for (int i = 0; i < samples; ++i) {
        const double start = Now();
        // The time is taken before this object goes out of scope, so its release is not counted.
        // The first object stays alive throughout, which keeps these creations from being first
        // loads.
        zorvan_win32::ComPtr<_zorvan> another = CreateAndInitialize();
        later.push_back((Now() - start) * 1e6);
    }

    const DISPID parseTag = IdOf(plugin.get(), L"ParseTag");
    const DISPID parseCommand = IdOf(plugin.get(), L"ParseCommand");
    UniqueBstr tag(L"(!XZVS)"), xzvc(L"/xzvc"), none(L""), save(L"/xzvsettext"),
        templ(L"Now playing: %Title by %Artist");
    BSTR out = nullptr;
    VARIANT_BOOL b = VARIANT_FALSE;
    // Stores the template once, untimed, so that the /xzvc runs below have a file to read.
    plugin->ParseCommand(save.get(), templ.get(), nullptr, &out, &b);
    const std::wstring file = pluginDir.templateFile();

    // One player of each kind in turn: its window title set wide, or through the ANSI code page.
    bool right = true;
    for (const host_kit::WindowKind kind :
         {host_kit::WindowKind::Ansi, host_kit::WindowKind::Unicode}) {
        host_kit::PlayerProcess player(kind);
        if (!player.Play(L"Some Artist - [Some Album #03] Some Song     [Zorvan2000]")) {
            std::printf("zvplayer.exe did not start\n");
            return 1;
        }
        // The order of these operations fixes the indices m[0] to m[6] below. The /xzvc call
        // through the vtable must stay last, because the check after the run reads the text it
        // left in out.
        const std::vector<double> m = Interleaved(
            samples,
            {[] { WideWindowRead(); }, [] { AnsiWindowRead(); },
             [&] {
                 InvokeWith(plugin.get(), parseTag, {Ref(&out), NoObject(), Str(tag.get())});
             },
             [&] { plugin->ParseTag(tag.get(), nullptr, &out, &b); },
             [&] {
                 // /xzvc needs both the window title and the stored template, so its floor is the
                 // two bare reads together.
                 WideWindowRead();
                 BareFileRead(file);
             },
             [&] {
                 InvokeWith(plugin.get(), parseCommand,
                            {Ref(&out), NoObject(), Str(none.get()), Str(xzvc.get())});
             },
             [&] { plugin->ParseCommand(xzvc.get(), none.get(), nullptr, &out, &b); }});
        const double wide = m[0], ansi = m[1], tagInvoke = m[2], tagVtable = m[3],
                     bareCustom = m[4], customInvoke = m[5], customVtable = m[6];
        // The title's album part and player suffix must be gone, and the line break comes from the
        // saved file, which ends in CR LF. One wrong answer with either player keeps the flag
        // false.
        right = right && out && std::wstring(out) == L"Now playing: Some Song by Some Artist\r\n";

        std::printf("%s player\n", kind == host_kit::WindowKind::Ansi ? "ANSI" : "Unicode");
        std::printf("%-34s %12s %12s %8s\n", "operation", "bare calls", "plug-in", "ratio");
        std::printf("%-34s %9.2f us\n", "floor: find + one wide read", wide);
        std::printf("%-34s %9.2f us\n", "old floor: the three ANSI calls", ansi);
        // The wide read is the floor for both kinds of player, also where the title was set
        // through the ANSI code page.
        Row("ParseTag (!XZVS) through Invoke", wide, tagInvoke, 1.2);
        Row("ParseTag (!XZVS) through vtable", wide, tagVtable, 1.1);
        Below("ParseTag (!XZVS) through Invoke", tagInvoke, ansi);
        Below("ParseTag (!XZVS) through vtable", tagVtable, ansi);
        Row("/xzvc through Invoke", bareCustom, customInvoke, 1.2);
        Row("/xzvc through vtable", bareCustom, customVtable, 1.1);
        std::printf("\n");
    }
    SysFreeString(out);

    const double laterMedian = Median(later);
    std::printf("\ncreate + Initialize, first  %10.1f us (loads the DLL and its type library)\n",
                first);
    std::printf("create + Initialize, later  %10.1f us (median; %.3f of the first)\n", laterMedian,
                laterMedian / first);
    std::printf("\nlast /xzvc answer %s\n", right ? "right" : "WRONG");

    // Released by hand because the pointer's own destructor would run only after CoUninitialize,
    // when COM is already closed on this thread.
    plugin.reset();
    CoUninitialize();
    // The exit code reflects only whether the answers were right; a missed time target is printed
    // but does not fail the run.
    return right ? 0 : 1;
}
