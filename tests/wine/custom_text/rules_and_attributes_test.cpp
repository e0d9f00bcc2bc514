// What a replaced template keeps of the old one, and how: its access rules (put on the new file
// through the handle it was created with, whether they inherit or not, never failing the save)
// and its attributes; and the new file that no other program can swap before its rename.

#include <gtest/gtest.h>

#include <aclapi.h>

#include <sddl.h>

#include <mutex>
#include <optional>

#include "tests/wine/conversation.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using host::Conversation;
using host::kSongTitle;
using host::Reply;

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

TEST(TemplateFiles, AReplacedTemplateStaysHidden) {
    host::InFreshApartment([] {
        Conversation chat;
        chat(L"/xzvsettext", L"old");
        ASSERT_TRUE(SetFileAttributesW(chat.path().c_str(), FILE_ATTRIBUTE_HIDDEN));
        for (const wchar_t* templ : {L"new %Title", L"\u65b0 %Title \u266a"}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(templ)));
            EXPECT_TRUE(chat(L"/xzvsettext", templ).claimed);
            EXPECT_EQ(GetFileAttributesW(chat.path().c_str()) & FILE_ATTRIBUTE_HIDDEN,
                      static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
        }
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

} // namespace
