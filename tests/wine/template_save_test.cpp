// How a save meets the rest of a Windows desktop: other programs holding the file, access rules,
// failing queries, and the path the file functions are handed. Calls of the real DLL are watched
// or made to fail by patching its imports.

#include <gtest/gtest.h>

#include <aclapi.h>

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "tests/wine/expected_texts.h"
#include "tests/wine/conversation.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using host::Conversation;
using host::kSongTitle;
using host::Reply;

using expected::kUnreachable;

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The description a failed save gives the host: the template's path, then the cause in words.
std::wstring NotSaved(const std::wstring& path, const std::wstring& cause) {
    return L"The custom announce text could not be saved: " + path + L". " + cause;
}
const std::wstring kHeldElsewhere =
    L"Another program has the file open; close it there and try again.";
const std::wstring kFolderDenied =
    L"Access to its folder is denied: your account may not create files there.";
const std::wstring kFileDenied =
    L"Access to the file is denied: your account may not change or replace it.";

// Sleep as a Windows timer that lasts twice what is asked (Sleep(20) lasts about 31 ms on
// Windows' default tick); the calls are counted, for saves that must not wait at all.
namespace slow_sleep {
std::atomic<int> calls{0};
VOID WINAPI Doubled(DWORD milliseconds) {
    ++calls;
    Sleep(milliseconds * 2);
}
} // namespace slow_sleep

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
        // It waited for the other program, but not much longer than a second.
        EXPECT_GT(slow_sleep::calls.load(), 0);
        EXPECT_GE(elapsed, 900u);
        EXPECT_LE(elapsed, 1600u);
        EXPECT_EQ(chat.file(), std::string("old %Title\r\n"));
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// The save's second by a clock the test keeps: each pause the save asks for moves the clock on
// (by twice as much, for a timer that lasts longer than asked), and another program that holds
// the file lets go once the clock reaches its time. So what is shown is what the save does at each
// moment of its second, whatever the machine's speed.
namespace test_clock {
std::atomic<ULONGLONG> now{0};
std::atomic<DWORD> stretch{1};              // how long a pause lasts, in what was asked
std::atomic<ULONGLONG> letGoAt{0};          // the clock's time when the other program lets go
zorvan_win32::UniqueHandle* held = nullptr; // the other program's handle
ULONGLONG WINAPI Now() { return now; }
VOID WINAPI Pause(DWORD milliseconds) {
    now += static_cast<ULONGLONG>(milliseconds) * stretch;
    if (held && now >= letGoAt) held->reset();
    Sleep(0);
}
} // namespace test_clock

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
            const ULONGLONG start = 1000000;
            test_clock::now = start;
            test_clock::stretch = c.stretch;
            test_clock::letGoAt = c.letGoAt == kForever ? kForever : start + c.letGoAt;
            test_clock::held = &held;
            Reply r;
            {
                host::ImportPatch clock(L"zorvan.dll", "GetTickCount64",
                                        reinterpret_cast<void*>(&test_clock::Now));
                host::ImportPatch sleep(L"zorvan.dll", "Sleep",
                                        reinterpret_cast<void*>(&test_clock::Pause));
                ASSERT_TRUE(clock.applied() && sleep.applied());
                r = chat(L"/xzvsettext", L"new %Title");
            }
            test_clock::held = nullptr;
            const ULONGLONG waited = test_clock::now - start;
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

// Access rules that a test cannot set under every system are stood in for by the open call: the
// template's rules deny this user writing it, or deleting it (which the rename over it needs).
namespace denied {
std::atomic<DWORD> refusedAccess{0};
std::atomic<int> refusals{0};
HANDLE WINAPI Refusing(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templ) {
    if (EndsWith(name, L"\\zvcustom.txt") && (access & refusedAccess)) {
        ++refusals;
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
} // namespace denied

TEST(TemplateSave, ATemplateTheUserMayNotWriteOrDeleteIsRefusedAtOnce) {
    const struct {
        const char* what;
        DWORD refused;
    } cases[] = {
        {"writing denied", GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA},
        {"deleting denied", DELETE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::InFreshApartment([&] {
            Conversation chat;
            host::PlayerWindow player(kSongTitle);
            ASSERT_TRUE(chat(L"/xzvsettext", L"kept %Title").claimed);
            slow_sleep::calls = 0;
            denied::refusals = 0;
            denied::refusedAccess = c.refused;
            Reply save, announce;
            {
                host::ImportPatch open(L"zorvan.dll", "CreateFileW",
                                       reinterpret_cast<void*>(&denied::Refusing));
                host::ImportPatch sleep(L"zorvan.dll", "Sleep",
                                        reinterpret_cast<void*>(&slow_sleep::Doubled));
                ASSERT_TRUE(open.applied() && sleep.applied());
                save = chat(L"/xzvsettext", L"replaced %Title");
                // Reading it is still allowed.
                announce = chat(L"/xzvc");
            }
            EXPECT_GT(denied::refusals.load(), 0);
            EXPECT_EQ(save.hr, DISP_E_EXCEPTION);
            EXPECT_EQ(save.description, NotSaved(chat.path(), kFileDenied));
            EXPECT_EQ(slow_sleep::calls.load(), 0);
            EXPECT_EQ(announce.text, L"kept Some Song\r\n");
            EXPECT_EQ(chat.file(), std::string("kept %Title\r\n"));
            EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
            EXPECT_TRUE(chat.watch.seen().empty());
        });
    }
}

// The identity of the file a handle or a name reaches.
struct FileId {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> IdOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}
std::optional<FileId> IdOf(const std::wstring& path) {
    const zorvan_win32::UniqueHandle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
    return file ? IdOf(file.get()) : std::nullopt;
}

// The template's access list goes onto the new file through the handle the save created it
// with, before that file takes the template's name; nothing opens the new file by name after
// that, so a rule that denies deleting cannot keep it from being renamed or removed.
namespace rules {
std::mutex lock;
std::wstring dir;
std::vector<std::vector<std::wstring>> namesWhenSet;
std::vector<std::optional<std::string>> templateWhenSet;
std::vector<std::optional<FileId>> fileWhenSet;
std::vector<SECURITY_INFORMATION> whatWasSet;
std::vector<std::wstring> openedAfterSet;
bool fail = false;

void Clear() {
    namesWhenSet.clear();
    templateWhenSet.clear();
    fileWhenSet.clear();
    whatWasSet.clear();
    openedAfterSet.clear();
    fail = false;
}

DWORD WINAPI Watched(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                     PSID group, PACL dacl, PACL sacl) {
    {
        std::lock_guard<std::mutex> guard(lock);
        namesWhenSet.push_back(host_kit::NamesIn(dir));
        templateWhenSet.push_back(host::ReadBytes(dir + L"\\zvcustom.txt"));
        fileWhenSet.push_back(IdOf(file));
        whatWasSet.push_back(what);
    }
    if (fail) return ERROR_ACCESS_DENIED;
    return SetSecurityInfo(file, type, what, owner, group, dacl, sacl);
}

HANDLE WINAPI OpenWatched(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templ) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!whatWasSet.empty()) openedAfterSet.push_back(name);
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}

DWORD WINAPI Unreadable(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                        PSECURITY_DESCRIPTOR*) {
    return ERROR_ACCESS_DENIED;
}

// The template's rules as a descriptor written in the system's own notation, for a system
// (Wine) that keeps no protection flag of its own.
std::wstring descriptor;
DWORD WINAPI Described(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL* dacl,
                       PACL*, PSECURITY_DESCRIPTOR* out) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                              &sd, nullptr))
        return GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(sd, &present, dacl, &defaulted);
    *out = sd;
    return ERROR_SUCCESS;
}
} // namespace rules

TEST(TemplateSave, AccessRulesGoOntoTheNewFileThroughItsHandleBeforeItTakesTheName) {
    host::InFreshApartment([] {
        Conversation chat;
        ASSERT_TRUE(chat(L"/xzvsettext", L"first").claimed);
        rules::dir = chat.dir.path();
        rules::Clear();
        {
            host::ImportPatch set(L"zorvan.dll", "SetSecurityInfo",
                                  reinterpret_cast<void*>(&rules::Watched));
            host::ImportPatch open(L"zorvan.dll", "CreateFileW",
                                   reinterpret_cast<void*>(&rules::OpenWatched));
            ASSERT_TRUE(set.applied() && open.applied());
            EXPECT_EQ(chat(L"/xzvsettext", L"second \u266a").hr, S_OK);
        }
        ASSERT_EQ(rules::namesWhenSet.size(), 1u) << "the rules were not carried over once";
        // Set while the template was still the old one, on the file that then became it.
        ASSERT_EQ(rules::namesWhenSet[0].size(), 2u);
        EXPECT_EQ(rules::namesWhenSet[0][1], L"zvcustom.txt");
        EXPECT_EQ(rules::templateWhenSet[0], std::string("first\r\n"));
        EXPECT_TRUE(rules::fileWhenSet[0]);
        EXPECT_EQ(rules::fileWhenSet[0], IdOf(chat.path()));
        EXPECT_EQ(chat.file(), std::string("\xEF\xBB\xBFsecond \xE2\x99\xAA\r\n"));
        EXPECT_EQ(rules::openedAfterSet, std::vector<std::wstring>{});

        // A first save has no rules to carry over.
        DeleteFileW(chat.path().c_str());
        rules::Clear();
        {
            host::ImportPatch set(L"zorvan.dll", "SetSecurityInfo",
                                  reinterpret_cast<void*>(&rules::Watched));
            EXPECT_EQ(chat(L"/xzvsettext", L"new").hr, S_OK);
        }
        EXPECT_TRUE(rules::namesWhenSet.empty());
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// Rules whose inheritance the user switched off stay so (put back as inheriting, they would get
// the folder's rules again on Windows); rules that inherit go on inheriting.
TEST(TemplateSave, AccessRulesKeepWhetherTheyInheritFromTheFolder) {
    const struct {
        const wchar_t* descriptor;
        SECURITY_INFORMATION flag;
    } cases[] = {
        {L"D:P(A;;FA;;;WD)", PROTECTED_DACL_SECURITY_INFORMATION},
        {L"D:AI(A;;FA;;;WD)(A;ID;FR;;;BU)", UNPROTECTED_DACL_SECURITY_INFORMATION},
        {L"D:(A;;FA;;;WD)", UNPROTECTED_DACL_SECURITY_INFORMATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(host::Utf8(c.descriptor));
        host::InFreshApartment([&] {
            Conversation chat;
            ASSERT_TRUE(chat(L"/xzvsettext", L"first").claimed);
            rules::dir = chat.dir.path();
            rules::Clear();
            rules::descriptor = c.descriptor;
            {
                host::ImportPatch get(L"zorvan.dll", "GetSecurityInfo",
                                      reinterpret_cast<void*>(&rules::Described));
                host::ImportPatch set(L"zorvan.dll", "SetSecurityInfo",
                                      reinterpret_cast<void*>(&rules::Watched));
                ASSERT_TRUE(get.applied() && set.applied());
                EXPECT_EQ(chat(L"/xzvsettext", L"second").hr, S_OK);
            }
            ASSERT_EQ(rules::whatWasSet.size(), 1u);
            const SECURITY_INFORMATION both =
                PROTECTED_DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
            EXPECT_EQ(rules::whatWasSet[0], DACL_SECURITY_INFORMATION | c.flag);
            EXPECT_NE(rules::whatWasSet[0] & both, both);
            EXPECT_EQ(chat.file(), std::string("second\r\n"));
        });
    }
}

// Another program that tries to take the new file away between its writing and its rename, and
// to put a file of its own under that name, cannot: the save holds it open, sharing nothing but
// reading.
namespace swap {
std::wstring dir;
std::atomic<int> tries{0}, swapped{0};
void TryToSwap() {
    ++tries;
    for (const std::wstring& name : host_kit::NamesIn(dir)) {
        if (name == L"zvcustom.txt") continue;
        const std::wstring path = dir + L"\\" + name;
        if (!MoveFileExW(path.c_str(), (dir + L"\\taken.bin").c_str(), 0)) continue;
        if (host_kit::WriteBytes(path, "planted by another program\r\n")) ++swapped;
    }
}
BOOL WINAPI RenameByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
    if (what == FileRenameInfo) TryToSwap();
    return SetFileInformationByHandle(file, what, info, size);
}
BOOL WINAPI RenameByName(LPCWSTR from, LPCWSTR to, DWORD flags) {
    TryToSwap();
    return MoveFileExW(from, to, flags);
}
} // namespace swap

TEST(TemplateSave, TheNewFileCannotBeSwappedBetweenItsWritingAndItsRename) {
    host::InFreshApartment([] {
        Conversation chat;
        ASSERT_TRUE(chat(L"/xzvsettext", L"first").claimed);
        swap::dir = chat.dir.path();
        swap::tries = 0;
        swap::swapped = 0;
        Reply r;
        {
            // Whichever way the DLL renames, the other program acts just before.
            host::ImportPatch byHandle(L"zorvan.dll", "SetFileInformationByHandle",
                                       reinterpret_cast<void*>(&swap::RenameByHandle));
            host::ImportPatch byName(L"zorvan.dll", "MoveFileExW",
                                     reinterpret_cast<void*>(&swap::RenameByName));
            ASSERT_TRUE(byHandle.applied() || byName.applied());
            r = chat(L"/xzvsettext", L"second %Title");
        }
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_GT(swap::tries.load(), 0);
        EXPECT_EQ(swap::swapped.load(), 0);
        EXPECT_EQ(chat.file(), std::string("second %Title\r\n"));
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(TemplateSave, RulesThatCannotBeCarriedOverNeverFailTheSave) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        ASSERT_TRUE(chat(L"/xzvsettext", L"first").claimed);
        rules::dir = chat.dir.path();
        rules::fail = true;
        {
            host::ImportPatch set(L"zorvan.dll", "SetSecurityInfo",
                                  reinterpret_cast<void*>(&rules::Watched));
            ASSERT_TRUE(set.applied());
            const Reply r = chat(L"/xzvsettext", L"set refused %Title");
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_TRUE(r.claimed);
        }
        rules::fail = false;
        EXPECT_EQ(chat(L"/xzvc").text, L"set refused Some Song\r\n");
        {
            host::ImportPatch get(L"zorvan.dll", "GetSecurityInfo",
                                  reinterpret_cast<void*>(&rules::Unreadable));
            ASSERT_TRUE(get.applied());
            EXPECT_EQ(chat(L"/xzvsettext", L"unreadable rules %Title").hr, S_OK);
        }
        EXPECT_EQ(chat(L"/xzvc").text, L"unreadable rules Some Song\r\n");
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// A template whose attributes cannot be read is not taken for a new file (which would drop its
// attributes and rules): the save fails with the cause.
namespace attributes {
DWORD WINAPI Refused(LPCWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_FILE_ATTRIBUTES;
}
} // namespace attributes

TEST(TemplateSave, AnAttributeQueryThatFailsIsAFailedSaveWithItsCause) {
    host::InFreshApartment([] {
        Conversation chat;
        ASSERT_TRUE(chat(L"/xzvsettext", L"old").claimed);
        ASSERT_TRUE(SetFileAttributesW(chat.path().c_str(), FILE_ATTRIBUTE_HIDDEN));
        Reply r;
        {
            host::ImportPatch query(L"zorvan.dll", "GetFileAttributesW",
                                    reinterpret_cast<void*>(&attributes::Refused));
            ASSERT_TRUE(query.applied());
            r = chat(L"/xzvsettext", L"new");
        }
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(r.description, NotSaved(chat.path(), kFileDenied));
        EXPECT_EQ(chat.file(), std::string("old\r\n"));
        EXPECT_EQ(GetFileAttributesW(chat.path().c_str()) & FILE_ATTRIBUTE_HIDDEN,
                  static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// --- the path handed to the file functions ---------------------------------------------------

namespace opened {
std::mutex lock;
std::vector<std::wstring> names;
HANDLE WINAPI Recorded(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templ) {
    {
        std::lock_guard<std::mutex> guard(lock);
        names.push_back(name);
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
DWORD WINAPI NoFullPath(LPCWSTR, DWORD, LPWSTR, LPWSTR*) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
}
} // namespace opened

// The plug-in directory as the host's key names it; the file calls get the system's full form of
// it (GetFullPathNameW), in its "\\?\" form from MAX_PATH characters on.
TEST(TemplateSave, TheFileFunctionsGetTheSystemsFullFormOfThePath) {
    host::TempDir root;
    ASSERT_TRUE(CreateDirectoryW(root.file(L"plugins").c_str(), nullptr));
    const std::wstring deep = root.file(std::wstring(120, L'd'));
    const std::wstring deeper = deep + L"\\" + std::wstring(120, L'e');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(deeper.c_str(), nullptr));
    wchar_t previous[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(root.path().c_str()));
    const struct {
        const char* what;
        std::wstring pluginDir, handed;
    } cases[] = {
        {"relative to the current directory", L"plugins", root.file(L"plugins\\zvcustom.txt")},
        {"with dot-dot and forward slashes", root.path() + L"/plugins/../plugins/.",
         root.file(L"plugins\\zvcustom.txt")},
        {"MAX_PATH long or longer", deeper, L"\\\\?\\" + deeper + L"\\zvcustom.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::InFreshApartment([&] {
            host::PlayerWindow player(kSongTitle);
            auto plugin = host::Conversation::CreateWithDir(c.pluginDir);
            host::MessageBoxWatch watch;
            host::CallByName(
                plugin.get(), L"Initialize",
                {host::Arg::Long(1), host::Arg::String(L""), host::Arg::Object(nullptr)});
            opened::names.clear();
            Reply save, announce;
            {
                host::ImportPatch open(L"zorvan.dll", "CreateFileW",
                                       reinterpret_cast<void*>(&opened::Recorded));
                ASSERT_TRUE(open.applied());
                save = host::Command(plugin.get(), L"/xzvsettext", L"%Title here");
                announce = host::Command(plugin.get(), L"/xzvc");
            }
            EXPECT_EQ(save.hr, S_OK) << testing::PrintToString(save.description);
            EXPECT_EQ(announce.text, L"Some Song here\r\n");
            // The template itself is opened by its full name; the temporary file lies beside it.
            ASSERT_FALSE(opened::names.empty());
            for (const std::wstring& name : opened::names) {
                const std::wstring dirOfHanded = c.handed.substr(0, c.handed.rfind(L'\\') + 1);
                EXPECT_EQ(name.substr(0, dirOfHanded.size()), dirOfHanded) << host::Utf8(name);
            }
            EXPECT_NE(std::find(opened::names.begin(), opened::names.end(), c.handed),
                      opened::names.end());
            EXPECT_TRUE(watch.seen().empty());
        });
    }
    SetCurrentDirectoryW(previous);
    host::host_key::Remove();
}

TEST(TemplateSave, APathTheSystemCannotMakeFullIsAFailureNotARelativePath) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        ASSERT_TRUE(chat(L"/xzvsettext", L"old %Title").claimed);
        Reply save, announce;
        {
            host::ImportPatch full(L"zorvan.dll", "GetFullPathNameW",
                                   reinterpret_cast<void*>(&opened::NoFullPath));
            ASSERT_TRUE(full.applied());
            save = chat(L"/xzvsettext", L"new %Title");
            announce = chat(L"/xzvc");
        }
        EXPECT_EQ(save.hr, DISP_E_EXCEPTION);
        EXPECT_NE(save.description.find(L"(Windows error 123)."), std::wstring::npos)
            << testing::PrintToString(save.description);
        EXPECT_EQ(announce.text, L"");
        EXPECT_EQ(chat.watch.texts(), std::vector<std::wstring>{kUnreachable});
        EXPECT_EQ(chat.file(), std::string("old %Title\r\n"));
    });
}

// --- what a failed save says ------------------------------------------------------------------

namespace causes {
HANDLE WINAPI NoNewFiles(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templ) {
    if (disposition == CREATE_NEW) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
std::atomic<DWORD> writeError{ERROR_SUCCESS};
BOOL WINAPI WriteRefused(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    *written = 0;
    SetLastError(writeError);
    return FALSE;
}
// The rename is refused with access denied to the end, and meanwhile the target has become
// something else: read-only, a folder, or left as it was (another program holding it, as
// Windows answers when that program shares no deleting).
enum class Becomes { ReadOnly, Folder, AsItWas };
std::atomic<Becomes> targetBecomes{Becomes::AsItWas};
BOOL WINAPI RenameRefused(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
    if (what != FileRenameInfo) return SetFileInformationByHandle(file, what, info, size);
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    const std::wstring target(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    if (targetBecomes == Becomes::ReadOnly) {
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    } else if (targetBecomes == Becomes::Folder && DeleteFileW(target.c_str())) {
        CreateDirectoryW(target.c_str(), nullptr);
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
} // namespace causes

// The host shows the description of a failed call (EXCEPINFO): for the causes a user meets most
// it says in words what to do about it, and for the rest it keeps the Windows error number.
TEST(TemplateSave, AFailedSaveNamesItsCauseInWords) {
    const std::wstring prefix = L"The custom announce text could not be saved: ";
    const struct {
        const char* what;
        std::function<void(const Conversation&)> before, after;
        const char* function;
        void* replacement;
        std::wstring end; // what follows the path
    } cases[] = {
        {"read-only",
         [](const Conversation& c) {
             SetFileAttributesW(c.path().c_str(), FILE_ATTRIBUTE_READONLY);
         },
         [](const Conversation& c) { SetFileAttributesW(c.path().c_str(), FILE_ATTRIBUTE_NORMAL); },
         nullptr, nullptr,
         L". The file is marked read-only; clear that in its properties to change it."},
        {"a folder of that name",
         [](const Conversation& c) {
             DeleteFileW(c.path().c_str());
             CreateDirectoryW(c.path().c_str(), nullptr);
         },
         [](const Conversation& c) { RemoveDirectoryW(c.path().c_str()); }, nullptr, nullptr,
         L". That name belongs to a folder, not to a file, so no text can be written to it."},
        {"file access denied", [](const Conversation&) { denied::refusedAccess = DELETE; },
         [](const Conversation&) {}, "CreateFileW", reinterpret_cast<void*>(&denied::Refusing),
         L". Access to the file is denied: your account may not change or replace it."},
        {"folder access denied", [](const Conversation&) {}, [](const Conversation&) {},
         "CreateFileW", reinterpret_cast<void*>(&causes::NoNewFiles),
         L". Access to its folder is denied: your account may not create files there."},
        {"file access denied when its attributes are read", [](const Conversation&) {},
         [](const Conversation&) {}, "GetFileAttributesW",
         reinterpret_cast<void*>(&attributes::Refused),
         L". Access to the file is denied: your account may not change or replace it."},
        {"the folder gone",
         [](const Conversation& c) {
             DeleteFileW(c.path().c_str());
             RemoveDirectoryW(c.dir.path().c_str());
         },
         [](const Conversation& c) { CreateDirectoryW(c.dir.path().c_str(), nullptr); }, nullptr,
         nullptr, L". Its folder, the plug-in directory, does not exist."},
        {"disk full", [](const Conversation&) { causes::writeError = ERROR_DISK_FULL; },
         [](const Conversation&) {}, "WriteFile", reinterpret_cast<void*>(&causes::WriteRefused),
         L". The disk is full."},
        {"disk quota used up",
         [](const Conversation&) {
             causes::writeError = 1295; /* ERROR_DISK_QUOTA_EXCEEDED */
         },
         [](const Conversation&) {}, "WriteFile", reinterpret_cast<void*>(&causes::WriteRefused),
         L". Your disk quota is used up: free some of your space there and try again."},
        {"write-protected disk",
         [](const Conversation&) { causes::writeError = ERROR_WRITE_PROTECT; },
         [](const Conversation&) {}, "WriteFile", reinterpret_cast<void*>(&causes::WriteRefused),
         L". The disk is write-protected."},
        {"another cause", [](const Conversation&) { causes::writeError = ERROR_WRITE_FAULT; },
         [](const Conversation&) {}, "WriteFile", reinterpret_cast<void*>(&causes::WriteRefused),
         L" (Windows error 29)."},
        // Some calls fail without an error code: still a failed call, never S_OK.
        {"a failure without an error code",
         [](const Conversation&) { causes::writeError = ERROR_SUCCESS; },
         [](const Conversation&) {}, "WriteFile", reinterpret_cast<void*>(&causes::WriteRefused),
         L" (Windows error 0)."},
        {"rename refused to the end, the file made read-only meanwhile",
         [](const Conversation&) { causes::targetBecomes = causes::Becomes::ReadOnly; },
         [](const Conversation& c) { SetFileAttributesW(c.path().c_str(), FILE_ATTRIBUTE_NORMAL); },
         "SetFileInformationByHandle", reinterpret_cast<void*>(&causes::RenameRefused),
         L". The file is marked read-only; clear that in its properties to change it."},
        {"rename refused to the end, a folder there meanwhile",
         [](const Conversation&) { causes::targetBecomes = causes::Becomes::Folder; },
         [](const Conversation& c) { RemoveDirectoryW(c.path().c_str()); },
         "SetFileInformationByHandle", reinterpret_cast<void*>(&causes::RenameRefused),
         L". That name belongs to a folder, not to a file, so no text can be written to it."},
        {"rename refused to the end, the file as it was",
         [](const Conversation&) { causes::targetBecomes = causes::Becomes::AsItWas; },
         [](const Conversation&) {}, "SetFileInformationByHandle",
         reinterpret_cast<void*>(&causes::RenameRefused),
         L". Another program has the file open; close it there and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::InFreshApartment([&] {
            Conversation chat;
            ASSERT_TRUE(chat(L"/xzvsettext", L"old").claimed);
            c.before(chat);
            Reply r;
            {
                std::optional<host::ImportPatch> patch;
                if (c.function) {
                    patch.emplace(L"zorvan.dll", c.function, c.replacement);
                    ASSERT_TRUE(patch->applied());
                }
                r = chat(L"/xzvsettext", L"new");
            }
            c.after(chat);
            EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
            EXPECT_EQ(r.description, prefix + chat.path() + c.end);
            EXPECT_FALSE(r.claimed);
            if (chat.dir.names() == std::vector<std::wstring>{L"zvcustom.txt"}) {
                EXPECT_EQ(chat.file(), std::string("old\r\n"));
            }
            EXPECT_TRUE(chat.watch.seen().empty());
        });
    }
    // Another program holding the file: AFileHeldWithoutSharingFailsAfterAboutASecondOnTheClock.
}

// What only looks like a refusal does not stop a save: a template that is a link whose target is
// gone (opened through the link, the template is not found; the rename replaces the link itself,
// so the probe opens the link as itself), and a first name for the new file that a deleted file
// still holds until its last handle closes (a new file of that name is refused with access
// denied). Both are stood in for by the open call.
namespace looks_refused {
std::atomic<int> seen{0}; // the calls each stand-in acts on
HANDLE WINAPI DanglingLink(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templ) {
    if (!EndsWith(name, L"\\zvcustom.txt"))
        return CreateFileW(name, access, share, security, disposition, flags, templ);
    ++seen;
    if (!(flags & FILE_FLAG_OPEN_REPARSE_POINT)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
HANDLE WINAPI FirstNameDeletePending(LPCWSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE templ) {
    if (disposition == CREATE_NEW && seen++ == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
} // namespace looks_refused

TEST(TemplateSave, WhatOnlyLooksLikeARefusalDoesNotStopTheSave) {
    const struct {
        const char* what;
        void* open;
    } cases[] = {
        {"a link whose target is gone", reinterpret_cast<void*>(&looks_refused::DanglingLink)},
        {"a name a deleted file still holds",
         reinterpret_cast<void*>(&looks_refused::FirstNameDeletePending)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::InFreshApartment([&] {
            Conversation chat;
            host::PlayerWindow player(kSongTitle);
            ASSERT_TRUE(chat(L"/xzvsettext", L"old %Title").claimed);
            looks_refused::seen = 0;
            Reply save;
            {
                host::ImportPatch open(L"zorvan.dll", "CreateFileW", c.open);
                ASSERT_TRUE(open.applied());
                save = chat(L"/xzvsettext", L"new %Title");
            }
            EXPECT_GT(looks_refused::seen.load(), 0);
            EXPECT_EQ(save.hr, S_OK) << testing::PrintToString(save.description);
            EXPECT_EQ(chat(L"/xzvc").text, L"new Some Song\r\n");
            EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
            EXPECT_TRUE(chat.watch.seen().empty());
        });
    }
}

// --- what earlier saves left --------------------------------------------------------------------

// A host killed mid-save leaves its new file behind. The next save deletes such files, but only
// files of exactly that name that no one holds (a save in progress in another host holds its
// own), and never another program's.
TEST(TemplateSave, ASaveDeletesTheNewFilesThatEarlierSavesLeftAndNothingElse) {
    host::InFreshApartment([] {
        Conversation chat;
        const std::vector<std::wstring> leftovers = {L"zv000000.tmp", L"zv0A1B2C.tmp",
                                                     L"zvFFFFFF.tmp"};
        const std::vector<std::wstring> others = {
            L"zv00000.tmp",      L"zv0000000.tmp", L"zvabcdef.tmp", L"zv00000G.tmp",
            L"zv000000.tmp.bak", L"xv000000.tmp",  L"zv000000.txt", L"notes.tmp"};
        for (const std::wstring& name : leftovers) host::WriteBytes(chat.dir.file(name), "left");
        for (const std::wstring& name : others) host::WriteBytes(chat.dir.file(name), "theirs");
        // Nor is a second name of another program's file, made to look like one.
        host::WriteBytes(chat.dir.file(L"linked.txt"), "theirs");
        ASSERT_TRUE(CreateHardLinkW(chat.dir.file(L"zv444444.tmp").c_str(),
                                    chat.dir.file(L"linked.txt").c_str(), nullptr));
        // A folder of that name is no file of ours either.
        ASSERT_TRUE(CreateDirectoryW(chat.dir.file(L"zv111111.tmp").c_str(), nullptr));
        // The new file of a save in progress elsewhere: open, sharing nothing but reading.
        host::WriteBytes(chat.dir.file(L"zv222222.tmp"), "being written");
        zorvan_win32::UniqueHandle live(
            CreateFileW(chat.dir.file(L"zv222222.tmp").c_str(), GENERIC_WRITE | DELETE | WRITE_DAC,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(live);
        // One that another program (a scanner, say) has open, sharing everything.
        host::WriteBytes(chat.dir.file(L"zv333333.tmp"), "being scanned");
        zorvan_win32::UniqueHandle scanned(
            CreateFileW(chat.dir.file(L"zv333333.tmp").c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(scanned);

        ASSERT_EQ(chat(L"/xzvsettext", L"first").hr, S_OK);
        std::vector<std::wstring> expected = others;
        expected.insert(expected.end(), {L"linked.txt", L"zv111111.tmp", L"zv222222.tmp",
                                         L"zv333333.tmp", L"zv444444.tmp", L"zvcustom.txt"});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(chat.dir.names(), expected);
        for (const std::wstring& name : others)
            EXPECT_EQ(host::ReadBytes(chat.dir.file(name)), std::string("theirs"));
        EXPECT_EQ(chat.file(), std::string("first\r\n"));

        // Once that host and that program are done, the next save deletes their files.
        live.reset();
        scanned.reset();
        // Neither was left marked for deletion either.
        EXPECT_EQ(host::ReadBytes(chat.dir.file(L"zv222222.tmp")), std::string("being written"));
        EXPECT_EQ(host::ReadBytes(chat.dir.file(L"zv333333.tmp")), std::string("being scanned"));
        ASSERT_EQ(chat(L"/xzvsettext", L"second").hr, S_OK);
        expected.erase(std::find(expected.begin(), expected.end(), L"zv222222.tmp"));
        expected.erase(std::find(expected.begin(), expected.end(), L"zv333333.tmp"));
        EXPECT_EQ(chat.dir.names(), expected);
        RemoveDirectoryW(chat.dir.file(L"zv111111.tmp").c_str());
        for (const std::wstring& name : others) DeleteFileW(chat.dir.file(name).c_str());
        DeleteFileW(chat.dir.file(L"zv444444.tmp").c_str());
        DeleteFileW(chat.dir.file(L"linked.txt").c_str());
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// Hosts killed in the middle of a save: each is stopped at the one moment a kill leaves most
// behind, its new file complete and not yet renamed, so each leaves that file; the template stays
// as it was, and the next save leaves only the template of ours.
namespace killed {
constexpr wchar_t kDirVariable[] = L"ZORVAN_TEST_KILLED_SAVES_DIR";
constexpr wchar_t kAtRenameEvent[] = L"Local\\zorvan-test-killed-saves-at-rename";
// Large enough that the new file takes several writes.
const std::wstring kTemplate = std::wstring(1 << 21, L'x') + L" %Title";

std::vector<std::wstring> TemporaryFilesIn(const std::wstring& dir) {
    std::vector<std::wstring> found;
    for (const std::wstring& name : host_kit::NamesIn(dir))
        if (name != L"zvcustom.txt") found.push_back(name);
    return found;
}

// In the host about to be killed: the rename of its new file says so and never returns.
BOOL WINAPI StopAtRename(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
    if (what != FileRenameInfo) return SetFileInformationByHandle(file, what, info, size);
    const zorvan_win32::UniqueHandle atRename(
        OpenEventW(EVENT_MODIFY_STATE, FALSE, kAtRenameEvent));
    if (atRename) SetEvent(atRename.get());
    Sleep(INFINITE);
    return FALSE;
}

// A host whose plug-in saves once and stops at the rename, until it is killed.
bool StartSaver(zorvan_win32::UniqueHandle& process) {
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=TemplateSave.DISABLED_SavesUntilKilledAtTheRename";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const zorvan_win32::UniqueHandle nul(
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nul.get();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    process.reset(info.hProcess);
    return true;
}
} // namespace killed

TEST(TemplateSave, AfterHostsKilledMidSaveTheNextSaveLeavesOnlyTheTemplate) {
    host::TempDir dir;
    host::WriteBytes(dir.file(L"zvcustom.txt"), "before %Title\r\n");
    const std::string newBytes = host::Utf8(killed::kTemplate) + "\r\n"; // ASCII: the same bytes
    SetEnvironmentVariableW(killed::kDirVariable, dir.path().c_str());
    const zorvan_win32::UniqueHandle atRename(
        CreateEventW(nullptr, FALSE, FALSE, killed::kAtRenameEvent));
    ASSERT_TRUE(atRename);
    // Each new host's save meets the file the one before it left.
    for (int kill = 0; kill < 3; ++kill) {
        SCOPED_TRACE(kill);
        zorvan_win32::UniqueHandle saver;
        ASSERT_TRUE(killed::StartSaver(saver));
        const HANDLE either[] = {atRename.get(), saver.get()};
        ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, 60000), WAIT_OBJECT_0)
            << "the host did not reach the rename";
        ASSERT_TRUE(TerminateProcess(saver.get(), 1));
        ASSERT_EQ(WaitForSingleObject(saver.get(), 60000), WAIT_OBJECT_0);
        const std::vector<std::wstring> left = killed::TemporaryFilesIn(dir.path());
        ASSERT_EQ(left.size(), 1u) << "the killed host's new file is not the one file beside";
        EXPECT_EQ(host::ReadBytes(dir.file(left[0])), newBytes);
        EXPECT_EQ(host::ReadBytes(dir.file(L"zvcustom.txt")), std::string("before %Title\r\n"));
    }
    SetEnvironmentVariableW(killed::kDirVariable, nullptr);
    host::InFreshApartment([&] {
        host::host_key::SetPluginDir(dir.path());
        auto plugin = host::CreatePlugin();
        host::MessageBoxWatch watch;
        host::CallByName(plugin.get(), L"Initialize",
                         {host::Arg::Long(1), host::Arg::String(L""), host::Arg::Object(nullptr)});
        EXPECT_EQ(host::Command(plugin.get(), L"/xzvsettext", L"after %Title").hr, S_OK);
        EXPECT_TRUE(watch.seen().empty());
    });
    host::host_key::Remove();
    EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
    EXPECT_EQ(host::ReadBytes(dir.file(L"zvcustom.txt")), std::string("after %Title\r\n"));
}

// Started only by the test above, in a process of its own, which it kills.
TEST(TemplateSave, DISABLED_SavesUntilKilledAtTheRename) {
    wchar_t dir[MAX_PATH * 4] = L"";
    ASSERT_GT(GetEnvironmentVariableW(killed::kDirVariable, dir, MAX_PATH * 4), 0u);
    host::InFreshApartment([&] {
        host::host_key::SetPluginDir(dir);
        auto plugin = host::CreatePlugin();
        host::CallByName(plugin.get(), L"Initialize",
                         {host::Arg::Long(1), host::Arg::String(L""), host::Arg::Object(nullptr)});
        host::ImportPatch rename(L"zorvan.dll", "SetFileInformationByHandle",
                                 reinterpret_cast<void*>(&killed::StopAtRename));
        ASSERT_TRUE(rename.applied());
        host::Command(plugin.get(), L"/xzvsettext", killed::kTemplate);
        ADD_FAILURE() << "the save went past its rename";
    });
}

// --- where the plug-in directory is -----------------------------------------------------------

// A relative "PluginDir" names the folder it named when the plug-in read it: a host whose file
// dialog moves the current directory later still saves to, and reads from, that folder.
TEST(TemplateSave, ARelativePluginDirKeepsTheFolderItNamedWhenRead) {
    host::TempDir root, elsewhere;
    ASSERT_TRUE(CreateDirectoryW(root.file(L"plugins").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elsewhere.file(L"plugins").c_str(), nullptr));
    wchar_t previous[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(root.path().c_str()));
    host::InFreshApartment([&] {
        host::PlayerWindow player(kSongTitle);
        auto plugin = host::Conversation::CreateWithDir(L"plugins");
        host::MessageBoxWatch watch;
        host::CallByName(plugin.get(), L"Initialize",
                         {host::Arg::Long(1), host::Arg::String(L""), host::Arg::Object(nullptr)});
        // The host's file dialog moves the current directory.
        ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.path().c_str()));
        EXPECT_EQ(host::Command(plugin.get(), L"/xzvsettext", L"%Title here").hr, S_OK);
        EXPECT_EQ(host::Command(plugin.get(), L"/xzvc").text, L"Some Song here\r\n");
        EXPECT_TRUE(watch.seen().empty());
    });
    SetCurrentDirectoryW(previous);
    host::host_key::Remove();
    EXPECT_EQ(host::ReadBytes(root.file(L"plugins\\zvcustom.txt")), std::string("%Title here\r\n"));
    EXPECT_EQ(host::ReadBytes(elsewhere.file(L"plugins\\zvcustom.txt")), std::nullopt);
    DeleteFileW(root.file(L"plugins\\zvcustom.txt").c_str());
    RemoveDirectoryW(root.file(L"plugins").c_str());
    RemoveDirectoryW(elsewhere.file(L"plugins").c_str());
}

} // namespace
