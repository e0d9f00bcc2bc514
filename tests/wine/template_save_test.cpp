// How a save meets the rest of a Windows desktop: other programs holding the file, access rules,
// failing queries, and the path the file functions are handed. Calls of the real DLL are watched
// or made to fail by patching its imports.

#include <gtest/gtest.h>

#include <aclapi.h>

#include <atomic>
#include <mutex>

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

// Everything the DLL asked Sleep for during a save: how long the host's window did not answer.
namespace pauses {
std::atomic<DWORD> total{0};
VOID WINAPI Counted(DWORD milliseconds) {
    total += milliseconds;
    Sleep(milliseconds);
}
} // namespace pauses

// A save against a template that another program holds without sharing anything fails after
// about a second of waiting, and leaves the old file and nothing else.
TEST(TemplateSave, AFileHeldWithoutSharingFailsAfterAboutASecond) {
    host::InFreshApartment([] {
        Conversation chat;
        ASSERT_TRUE(chat(L"/xzvsettext", L"old %Title").claimed);
        zorvan_win32::UniqueHandle held(
            CreateFileW(chat.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        pauses::total = 0;
        Reply r;
        {
            host::ImportPatch sleep(L"zorvan.dll", "Sleep",
                                    reinterpret_cast<void*>(&pauses::Counted));
            ASSERT_TRUE(sleep.applied());
            r = chat(L"/xzvsettext", L"new %Artist");
        }
        held.reset();
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_NE(r.description.find(L"(Windows error 32)."), std::wstring::npos)
            << testing::PrintToString(r.description);
        // It waited for the other program, but not longer than about a second.
        EXPECT_GT(pauses::total.load(), 0u);
        EXPECT_LE(pauses::total.load(), 1100u);
        EXPECT_EQ(chat.file(), std::string("old %Title\r\n"));
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// Access rules that a test cannot set under every system are stood in for by the open call: the
// template's rules deny this user writing it.
namespace denied {
std::atomic<int> writeOpens{0};
HANDLE WINAPI WriteRefused(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templ) {
    if (EndsWith(name, L"\\zvcustom.txt") &&
        (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA))) {
        ++writeOpens;
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
} // namespace denied

TEST(TemplateSave, ATemplateTheUserMayNotWriteIsNotReplacedAndNotWaitedFor) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        ASSERT_TRUE(chat(L"/xzvsettext", L"kept %Title").claimed);
        pauses::total = 0;
        denied::writeOpens = 0;
        Reply save, announce;
        {
            host::ImportPatch open(L"zorvan.dll", "CreateFileW",
                                   reinterpret_cast<void*>(&denied::WriteRefused));
            host::ImportPatch sleep(L"zorvan.dll", "Sleep",
                                    reinterpret_cast<void*>(&pauses::Counted));
            ASSERT_TRUE(open.applied() && sleep.applied());
            save = chat(L"/xzvsettext", L"replaced %Title");
            // Reading it is still allowed.
            announce = chat(L"/xzvc");
        }
        EXPECT_GT(denied::writeOpens.load(), 0);
        EXPECT_EQ(save.hr, DISP_E_EXCEPTION);
        EXPECT_NE(save.description.find(L"(Windows error 5)."), std::wstring::npos)
            << testing::PrintToString(save.description);
        EXPECT_EQ(pauses::total.load(), 0u);
        EXPECT_EQ(announce.text, L"kept Some Song\r\n");
        EXPECT_EQ(chat.file(), std::string("kept %Title\r\n"));
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// The template's access list goes onto the file once it has the template's name and content, not
// onto the temporary file on its way in, where a rule that denies deleting would keep it from
// being renamed or removed.
namespace rules {
std::mutex lock;
std::wstring dir;
std::vector<std::vector<std::wstring>> namesWhenSet;
std::vector<std::optional<std::string>> contentWhenSet;
bool fail = false;

DWORD WINAPI Watched(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                     PSID group, PACL dacl, PACL sacl) {
    {
        std::lock_guard<std::mutex> guard(lock);
        namesWhenSet.push_back(host_kit::NamesIn(dir));
        contentWhenSet.push_back(host::ReadBytes(dir + L"\\zvcustom.txt"));
    }
    if (fail) return ERROR_ACCESS_DENIED;
    return SetSecurityInfo(file, type, what, owner, group, dacl, sacl);
}

DWORD WINAPI Unreadable(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                        PSECURITY_DESCRIPTOR*) {
    return ERROR_ACCESS_DENIED;
}
} // namespace rules

TEST(TemplateSave, AccessRulesGoOntoTheFileOnceItHasTheTemplatesName) {
    host::InFreshApartment([] {
        Conversation chat;
        ASSERT_TRUE(chat(L"/xzvsettext", L"first").claimed);
        rules::dir = chat.dir.path();
        rules::namesWhenSet.clear();
        rules::contentWhenSet.clear();
        rules::fail = false;
        {
            host::ImportPatch set(L"zorvan.dll", "SetSecurityInfo",
                                  reinterpret_cast<void*>(&rules::Watched));
            ASSERT_TRUE(set.applied());
            EXPECT_EQ(chat(L"/xzvsettext", L"second \u266a").hr, S_OK);
        }
        ASSERT_EQ(rules::namesWhenSet.size(), 1u) << "the rules were not carried over once";
        EXPECT_EQ(rules::namesWhenSet[0], std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_EQ(rules::contentWhenSet[0], std::string("\xEF\xBB\xBFsecond \xE2\x99\xAA\r\n"));

        // A first save has no rules to carry over.
        DeleteFileW(chat.path().c_str());
        rules::namesWhenSet.clear();
        {
            host::ImportPatch set(L"zorvan.dll", "SetSecurityInfo",
                                  reinterpret_cast<void*>(&rules::Watched));
            EXPECT_EQ(chat(L"/xzvsettext", L"new").hr, S_OK);
        }
        EXPECT_TRUE(rules::namesWhenSet.empty());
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
        EXPECT_NE(r.description.find(chat.path() + L" (Windows error 5)."), std::wstring::npos)
            << testing::PrintToString(r.description);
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

} // namespace
