// A save meets another program that has the template open: it waits for it about a second by the
// clock, and then fails in words and keeps the template; a load reads a file that an editor
// holds. (Many apartments and processes at once: shared_by_apartments_and_processes_test.cpp.)

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/wine/conversation.h"
#include "tests/wine/custom_text/save_support.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using custom_text::kHeldElsewhere;
using custom_text::NotSaved;
using host::Conversation;
using host::kSongTitle;
using host::Reply;
namespace slow_sleep = custom_text::slow_sleep;
namespace test_clock = custom_text::test_clock;

// The save's first pause tells the other program that the save has met it, and returns once that
// program has let go: the save then finds the file free, whatever the machine's speed.
namespace held_for_a_moment {
std::atomic<int> pauses{0};
zorvan_win32::UniqueHandle paused, letGo;
VOID WINAPI Pause(DWORD milliseconds) {
    if (pauses++ == 0) {
        SetEvent(paused.get());
        WaitForSingleObject(letGo.get(), INFINITE);
    }
    Sleep(milliseconds);
}
} // namespace held_for_a_moment

// A save against a template that another program holds without sharing anything waits about a
// second by the clock, however long each pause lasts, then fails and leaves the old file and
// nothing else.
TEST(TemplateSave, AFileHeldWithoutSharingFailsAfterAboutASecondOnTheClock) {
    host::InFreshApartment([] {
        Conversation chat;
        ASSERT_TRUE(chat(L"/xzvsettext", L"old %Title").claimed);
        zorvan_win32::UniqueHandle held(
            CreateFileW(chat.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        slow_sleep::calls = 0;
        Reply r;
        ULONGLONG elapsed = 0;
        {
            host::ImportPatch sleep(L"zorvan.dll", "Sleep",
                                    reinterpret_cast<void*>(&slow_sleep::Doubled));
            ASSERT_TRUE(sleep.applied());
            const ULONGLONG start = GetTickCount64();
            r = chat(L"/xzvsettext", L"new %Artist");
            elapsed = GetTickCount64() - start;
        }
        held.reset();
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(r.description, NotSaved(chat.path(), kHeldElsewhere));
        // It waited for the other program, on the real clock. That it stops at the second, and
        // not some pauses later, is shown on the test's clock below, where a loaded machine
        // cannot stretch it.
        EXPECT_GT(slow_sleep::calls.load(), 0);
        EXPECT_GE(elapsed, 900u);
        EXPECT_EQ(chat.file(), std::string("old %Title\r\n"));
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(TemplateSave, ASaveWaitsAboutASecondForAnotherProgram) {
    constexpr ULONGLONG kForever = ~0ull;
    const struct {
        const char* what;
        DWORD sharing;     // what the other program shares of the file
        DWORD stretch;     // how long each pause of the save lasts, in what it asked
        ULONGLONG letGoAt; // on the clock, from the save's start
        bool saved;
    } cases[] = {
        {"sharing nothing, let go within the second", 0, 1, 900, true},
        {"sharing nothing, held past the second", 0, 1, kForever, false},
        {"pauses that last twice as asked, let go within the second", 0, 2, 900, true},
        // The second is a time, not a number of pauses: fifty pauses would last two seconds.
        {"pauses that last twice as asked, let go after the second", 0, 2, 1200, false},
        {"sharing reading and writing, held past the second", FILE_SHARE_READ | FILE_SHARE_WRITE, 1,
         kForever, false},
        {"sharing everything, held past the second (the rename waits)",
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 1, kForever, false},
        {"sharing everything, let go within the second (the rename waits)",
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 1, 900, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::InFreshApartment([&] {
            Conversation chat;
            host::PlayerWindow player(kSongTitle);
            ASSERT_TRUE(chat(L"/xzvsettext", L"old %Title").claimed);
            zorvan_win32::UniqueHandle held(CreateFileW(
                chat.path().c_str(), GENERIC_READ, c.sharing, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
            Reply r;
            ULONGLONG waited = 0;
            {
                test_clock::InPlace clock(c.stretch, c.letGoAt, &held);
                ASSERT_TRUE(clock.applied());
                r = chat(L"/xzvsettext", L"new %Title");
                waited = clock.waited();
            }
            held.reset();
            if (c.saved) {
                EXPECT_EQ(r.hr, S_OK) << testing::PrintToString(r.description);
                EXPECT_GE(waited, c.letGoAt);
                EXPECT_EQ(chat.file(), std::string("new %Title\r\n"));
                EXPECT_EQ(chat(L"/xzvc").text, L"new Some Song\r\n");
            } else {
                EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
                EXPECT_EQ(r.description, NotSaved(chat.path(), kHeldElsewhere));
                // The whole second, and not a pause more.
                EXPECT_GE(waited, 1000u);
                EXPECT_LE(waited, 1000u + 20u * c.stretch);
                EXPECT_EQ(chat.file(), std::string("old %Title\r\n"));
                EXPECT_EQ(chat(L"/xzvc").text, L"old Some Song\r\n");
            }
            EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
            EXPECT_TRUE(chat.watch.seen().empty());
        });
    }
}

TEST(TemplateSave, ASaveWaitsForAProgramThatHoldsTheFileForAMoment) {
    host::InFreshApartment([] {
        Conversation chat;
        chat(L"/xzvsettext", L"old");
        using held_for_a_moment::Pause;
        held_for_a_moment::pauses = 0;
        zorvan_win32::UniqueHandle opened(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        held_for_a_moment::paused.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        held_for_a_moment::letGo.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // A reader that lets others read but not rename, as a virus scanner might open it; it
        // lets go once the save has met it and paused.
        std::thread reader([&] {
            {
                zorvan_win32::UniqueHandle held(CreateFileW(chat.path().c_str(), GENERIC_READ,
                                                            FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                            0, nullptr));
                SetEvent(opened.get());
                WaitForSingleObject(held_for_a_moment::paused.get(), INFINITE);
            }
            SetEvent(held_for_a_moment::letGo.get());
        });
        WaitForSingleObject(opened.get(), INFINITE);
        Reply save;
        {
            host::ImportPatch sleep(L"zorvan.dll", "Sleep", reinterpret_cast<void*>(&Pause));
            EXPECT_TRUE(sleep.applied());
            save = chat(L"/xzvsettext", L"\U0001F3B5 %Title");
        }
        SetEvent(held_for_a_moment::paused.get()); // (should the save not have paused at all)
        reader.join();
        EXPECT_EQ(save.hr, S_OK);
        EXPECT_GE(held_for_a_moment::pauses, 1);
        EXPECT_EQ(chat.file(), "\xEF\xBB\xBF\xF0\x9F\x8E\xB5 %Title\r\n");
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// --- a load while another program holds the file ---------------------------------------------

TEST(TemplateFiles, ATemplateOpenInAnEditorStillReads) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        chat(L"/xzvsettext", L"\u266a %Title");
        // An editor that holds the file open for writing and lets others read it.
        zorvan_win32::UniqueHandle editor(CreateFileW(chat.path().c_str(),
                                                      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                      nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(editor);
        const Reply r = chat(L"/xzvc");
        EXPECT_TRUE(r.claimed);
        EXPECT_EQ(r.text, L"\u266a Some Song\r\n");
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

} // namespace
