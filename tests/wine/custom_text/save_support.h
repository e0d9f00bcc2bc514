#pragma once
// What the tests of the custom text file share: the words a failed save must say, and a clock
// the test keeps in place of the DLL's, so that how long a save waits is shown whatever the
// machine's speed.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/wine/conversation.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace custom_text {

// The description a failed save gives the host: the template's path, then the cause in words.
inline std::wstring NotSaved(const std::wstring& path, const std::wstring& cause) {
    return L"The custom announce text could not be saved: " + path + L". " + cause;
}
inline const std::wstring kHeldElsewhere =
    L"Another program has the file open; close it there and try again.";
inline const std::wstring kFolderDenied =
    L"Access to its folder is denied: your account may not create files there.";
inline const std::wstring kFileDenied =
    L"Access to the file is denied: your account may not change or replace it.";

// Sleep as a Windows timer that lasts twice what is asked (Sleep(20) lasts about 31 ms on
// Windows' default tick); the calls are counted, for saves that must not wait at all.
namespace slow_sleep {
inline std::atomic<int> calls{0};
inline VOID WINAPI Doubled(DWORD milliseconds) {
    ++calls;
    Sleep(milliseconds * 2);
}
} // namespace slow_sleep

// The save's second by a clock the test keeps: each pause the save asks for moves the clock on
// (stretched, for a timer that lasts longer than asked), and another program that holds the file
// lets go once the clock reaches its time.
namespace test_clock {
inline std::atomic<ULONGLONG> now{0};
inline std::atomic<DWORD> stretch{1};         // how long a pause lasts, in what was asked
inline std::atomic<ULONGLONG> letGoAt{~0ull}; // the clock's time when the other program lets go
inline zorvan_win32::UniqueHandle* held = nullptr; // the other program's handle, if any
inline ULONGLONG WINAPI Now() { return now; }
inline VOID WINAPI Pause(DWORD milliseconds) {
    now += static_cast<ULONGLONG>(milliseconds) * stretch;
    if (held && now >= letGoAt) held->reset();
    Sleep(0);
}

// The DLL on this clock for as long as it lives; waited() is how long the save paused on it.
class InPlace {
public:
    static constexpr ULONGLONG kStart = 1000000;
    explicit InPlace(DWORD pauseStretch = 1, ULONGLONG letGoAfter = ~0ull,
                     zorvan_win32::UniqueHandle* holder = nullptr)
        : clock_(L"zorvan.dll", "GetTickCount64", reinterpret_cast<void*>(&Now)),
          sleep_(L"zorvan.dll", "Sleep", reinterpret_cast<void*>(&Pause)) {
        now = kStart;
        stretch = pauseStretch;
        letGoAt = letGoAfter == ~0ull ? ~0ull : kStart + letGoAfter;
        held = holder;
    }
    ~InPlace() { held = nullptr; }
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
    bool applied() const { return clock_.applied() && sleep_.applied(); }
    static ULONGLONG waited() { return now - kStart; }

private:
    host::ImportPatch clock_, sleep_;
};
} // namespace test_clock

} // namespace custom_text
