// Several apartments and a second process saving and announcing one template at once, on a
// machine of any speed: every announce sees a whole template that some caller saved, and a save
// either stores its template or is a failed call that says another program held the file and
// leaves the template it found. (How long a save waits for another program before it gives up is
// shown where the test holds the file itself:
// TemplateSave.ASaveWaitsAboutASecondForAnotherProgram.)

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/wine/host_support.h"
#include "tools/host_kit/player_process.h"

namespace {

using host::Arg;
using host::CallByName;
using host::UniqueBstr;

constexpr int kApartments = 8;
constexpr int kRounds = 300;
constexpr int kOtherProcessApartments = 2;
constexpr wchar_t kDirVariable[] = L"ZORVAN_TEST_SHARED_TEMPLATE_DIR";
constexpr wchar_t kReadyEvent[] = L"Local\\zorvan-test-shared-template-ready";

// Writer w's template of round r: long enough that a torn file shows, and in UTF-8 for odd
// writers, so both kinds of file are replaced under the readers.
std::wstring TemplateOf(int writer, int round) {
    const wchar_t fill = writer % 2 ? static_cast<wchar_t>(0x0430 + writer) : L'a' + writer;
    return L"W" + std::to_wstring(writer) + L"#" + std::to_wstring(round) + L":" +
           std::wstring(1500, fill) + L" %Title |" + std::to_wstring(writer) + L"#" +
           std::to_wstring(round);
}

std::wstring AnnouncedFor(const std::wstring& templ) {
    std::wstring text = templ;
    text.replace(text.find(L"%Title"), 6, L"Some Song");
    return text + L"\r\n";
}

struct Tally {
    std::wstring path; // the template file
    std::atomic<int> failedSaves{0}, unreachable{0}, torn{0}, announced{0};
    std::atomic<int> failedWithoutItsWords{0}, failedButStored{0}, gaveUpEarly{0};
};

// A save gives up on other callers only once it has waited its second for them, by the same clock
// the plug-in reads: a loaded machine can make a save slower, never that wait shorter, so a save
// failing sooner failed because of the others, which saves must never do. (The margin is below a
// tick of the coarsest timer; the plug-in's own wait is measured inside this one.)
constexpr ULONGLONG kSecondOfWaiting = 990;

// What a save says when other programs held the file for longer than it waits.
std::wstring HeldElsewhere(const std::wstring& path) {
    return L"The custom announce text could not be saved: " + path +
           L". Another program has the file open; close it there and try again.";
}

// One apartment's rounds: save its own template, then announce whatever is stored now.
void Rounds(int writer, Tally& tally) {
    host::InFreshApartment([&] {
        auto plugin = host::CreatePlugin();
        host::MessageBoxWatch watch;
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        ASSERT_TRUE(watch.seen().empty());
        for (int round = 0; round < kRounds; ++round) {
            UniqueBstr saved;
            const ULONGLONG began = GetTickCount64();
            auto save =
                CallByName(plugin.get(), L"ParseCommand",
                           {Arg::String(L"/xzvsettext"), Arg::String(TemplateOf(writer, round)),
                            Arg::Object(nullptr), Arg::StringRef(saved)});
            const ULONGLONG took = GetTickCount64() - began;
            const bool failed = save.hr != S_OK;
            if (failed) {
                ++tally.failedSaves;
                if (took < kSecondOfWaiting) ++tally.gaveUpEarly;
                if (save.hr != DISP_E_EXCEPTION || save.description != HeldElsewhere(tally.path))
                    ++tally.failedWithoutItsWords;
            }
            watch.clear();
            UniqueBstr announced;
            CallByName(plugin.get(), L"ParseCommand",
                       {Arg::String(L"/xzvc"), Arg::String(L""), Arg::Object(nullptr),
                        Arg::StringRef(announced)});
            if (!watch.seen().empty()) {
                ++tally.unreachable;
                continue;
            }
            int w = -1, r = -1;
            const std::wstring text = announced.str();
            if (swscanf(text.c_str(), L"W%d#%d:", &w, &r) == 2 &&
                text == AnnouncedFor(TemplateOf(w, r)))
                ++tally.announced;
            else
                ++tally.torn;
            // Only this save could have stored this round's template.
            if (failed && w == writer && r == round) ++tally.failedButStored;
        }
    });
}

void RunApartments(int count, int firstWriter, Tally& tally) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&tally, writer = firstWriter + i] { Rounds(writer, tally); });
    for (std::thread& t : threads) t.join();
}

void ExpectClean(const Tally& tally, int calls) {
    std::printf("%d rounds of save and announce: %d failed saves, %d unreachable, %d torn\n", calls,
                tally.failedSaves.load(), tally.unreachable.load(), tally.torn.load());
    // A save may give up on a loaded machine, where another caller can hold the file past the
    // save's second; it then has waited that second, says why, and the template it found stays.
    EXPECT_EQ(tally.gaveUpEarly, 0);
    EXPECT_EQ(tally.failedWithoutItsWords, 0);
    EXPECT_EQ(tally.failedButStored, 0);
    EXPECT_EQ(tally.unreachable, 0);
    EXPECT_EQ(tally.torn, 0);
    EXPECT_EQ(tally.announced, calls);
}

TEST(SharedTemplate, ApartmentsAndAnotherProcessNeverSeeATornOrMissingTemplate) {
    host::TempDir dir;
    host::host_key::SetPluginDir(dir.path());
    host_kit::PlayerProcess player;
    ASSERT_TRUE(player.Play(L"Some Artist - [Some Album #03] Some Song     [Zorvan2000]"));
    zorvan_win32::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, kReadyEvent));
    ASSERT_TRUE(ready);

    // The other process runs the other side of this test, on the same directory.
    SetEnvironmentVariableW(kDirVariable, dir.path().c_str());
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring output = dir.path() + L"\\..\\zorvan-shared-template-other.txt";
    DWORD otherExit = 1;
    std::thread other([&] {
        otherExit = host::RunProgram(L"\"" + std::wstring(self) +
                                         L"\" --gtest_also_run_disabled_tests "
                                         L"--gtest_filter=SharedTemplate.DISABLED_TheOtherProcess",
                                     L"", output);
    });
    const bool started = WaitForSingleObject(ready.get(), 60000) == WAIT_OBJECT_0;
    SetEnvironmentVariableW(kDirVariable, nullptr);
    Tally tally;
    tally.path = dir.file(L"zvcustom.txt");
    if (started) RunApartments(kApartments, 0, tally);
    other.join();
    host::host_key::Remove();
    ASSERT_TRUE(started) << "the other process did not start";
    ExpectClean(tally, kApartments * kRounds);
    const std::optional<std::string> report = host::ReadBytes(output);
    EXPECT_EQ(otherExit, 0u) << (report ? *report : "");
    DeleteFileW(output.c_str());
    EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
}

// Started only by the test above, in a process of its own.
TEST(SharedTemplate, DISABLED_TheOtherProcess) {
    wchar_t dir[MAX_PATH * 4] = L"";
    ASSERT_GT(GetEnvironmentVariableW(kDirVariable, dir, MAX_PATH * 4), 0u);
    host::host_key::SetPluginDir(dir);
    zorvan_win32::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, kReadyEvent));
    ASSERT_TRUE(ready);
    SetEvent(ready.get());
    Tally tally;
    tally.path = std::wstring(dir) + L"\\zvcustom.txt";
    RunApartments(kOtherProcessApartments, kApartments, tally);
    ExpectClean(tally, kOtherProcessApartments * kRounds);
}

} // namespace
