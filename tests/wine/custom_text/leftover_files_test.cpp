// The new files that saves leave when their host dies mid-save: the next save deletes them, and
// only them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/wine/conversation.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using host::Arg;
using host::CallByName;
using host::Command;
using host::Conversation;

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

} // namespace
