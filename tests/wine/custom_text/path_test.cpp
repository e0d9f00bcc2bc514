// Where the template file is: the host's plug-in directory as the host key names it, in the full
// form the system makes of it; nowhere while there is none.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "tests/wine/conversation.h"
#include "tests/wine/expected_texts.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using host::Arg;
using host::CallByName;
using host::Command;
using host::Conversation;
using host::kSongTitle;
using host::Reply;

using expected::kUnreachable;

namespace opened {
// Guards names while Recorded appends to it. The test clears and reads names without the lock,
// which works because it does so while the patch is not in place.
std::mutex lock;
// Lives as long as the process, so each case has to clear it before it records.
std::vector<std::wstring> names;
// Called in place of CreateFileW through a cast pointer, so its parameters and calling convention
// must match that function exactly.
HANDLE WINAPI Recorded(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templ) {
    {
        std::lock_guard<std::mutex> guard(lock);
        names.push_back(name);
    }
    // The lock is already released here, so it is not held during the open. As the real call comes
    // last, its result and its last-error value reach the caller unchanged.
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
} // namespace opened

// The plug-in directory as the host's key names it; the file calls get the system's full form of
// it (GetFullPathNameW), in its "\\?\" form from MAX_PATH characters on.
TEST(TemplateSave, TheFileFunctionsGetTheSystemsFullFormOfThePath) {
    host::TempDir root;
    ASSERT_TRUE(CreateDirectoryW(root.file(L"plugins").c_str(), nullptr));
    // Two levels, because a single name may not be longer than 255 characters. With their
    // separators they add 242 characters to the root's path and "\zvcustom.txt" adds 13, so a root
    // of 5 characters or more brings the file's path to MAX_PATH (260).
    const std::wstring deep = root.file(std::wstring(120, L'd'));
    const std::wstring deeper = deep + L"\\" + std::wstring(120, L'e');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(deeper.c_str(), nullptr));
    // The current directory belongs to the whole process, so it is kept here and put back at the
    // end for the tests that follow.
    wchar_t previous[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(root.path().c_str()));
    const struct {
        const char* what;
        // What goes into the host key, and the full name under which the template must then be
        // opened.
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
                // In place just for these two commands: what Initialize opens is not recorded, and
                // the patch is gone before names is read.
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
                // Keeps the trailing backslash, so a folder whose name merely begins the same does
                // not match. A name still relative, or with "/" or ".." left in it, fails here,
                // while a temporary file in the same folder passes.
                const std::wstring dirOfHanded = c.handed.substr(0, c.handed.rfind(L'\\') + 1);
                EXPECT_EQ(name.substr(0, dirOfHanded.size()), dirOfHanded) << host::Utf8(name);
            }
            EXPECT_NE(std::find(opened::names.begin(), opened::names.end(), c.handed),
                      opened::names.end());
            EXPECT_TRUE(watch.seen().empty());
        });
    }
    // Reached even if an ASSERT failed in the lambda, since that returns from the lambda alone. It
    // runs before root is destroyed, as Windows does not remove a folder that is the current
    // directory.
    SetCurrentDirectoryW(previous);
    host::host_key::Remove();
}

namespace full_path {
// Fails the way the real function does: 0 for the length, with the reason in the last error.
DWORD WINAPI Refused(LPCWSTR, DWORD, LPWSTR, LPWSTR*) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
}
} // namespace full_path

// A relative "PluginDir" the system cannot make full is kept as stored: Initialize is still a
// call that worked, with no message, and the file calls then say what is wrong with the name.
TEST(TemplateSave, ARelativePluginDirTheSystemCannotMakeFullStillStartsThePlugIn) {
    host::InFreshApartment([] {
        auto plugin = host::Conversation::CreateWithDir(L"plugins");
        host::MessageBoxWatch watch;
        // An optional, so that the patch can be taken off by reset() as soon as Initialize has
        // returned, while the plug-in lives on.
        std::optional<host::ImportPatch> full;
        full.emplace(L"zorvan.dll", "GetFullPathNameW",
                     reinterpret_cast<void*>(&full_path::Refused));
        ASSERT_TRUE(full->applied());
        const host::CallResult init = host::CallByName(
            plugin.get(), L"Initialize",
            {host::Arg::Long(1), host::Arg::String(L""), host::Arg::Object(nullptr)});
        full.reset();
        EXPECT_EQ(init.hr, S_OK) << testing::PrintToString(init.description);
        EXPECT_TRUE(init.boolean());
        EXPECT_TRUE(watch.seen().empty());
    });
    host::host_key::Remove();
}

// A relative "PluginDir" names the folder it named when the plug-in read it: a host whose file
// dialog moves the current directory later still saves to, and reads from, that folder.
TEST(TemplateSave, ARelativePluginDirKeepsTheFolderItNamedWhenRead) {
    host::TempDir root, elsewhere;
    ASSERT_TRUE(CreateDirectoryW(root.file(L"plugins").c_str(), nullptr));
    // The same folder name exists in both places, so a path made full too late would not fail but
    // would save into this one, which the checks at the end would show.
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
    // No value means there is no file to read: nothing was written under the new current
    // directory.
    EXPECT_EQ(host::ReadBytes(elsewhere.file(L"plugins\\zvcustom.txt")), std::nullopt);
    // RemoveDirectoryW removes empty folders only, so the template has to go before its folder
    // does.
    DeleteFileW(root.file(L"plugins\\zvcustom.txt").c_str());
    RemoveDirectoryW(root.file(L"plugins").c_str());
    RemoveDirectoryW(elsewhere.file(L"plugins").c_str());
}

TEST(TemplateSave, WithoutAPluginDirectoryNothingIsWrittenAnywhere) {
    host::InFreshApartment([] {
        host::host_key::Remove();
        auto plugin = host::CreatePlugin();
        host::MessageBoxWatch watch;
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        // Drops whatever Initialize may have shown, so that the checks below see the messages of
        // the two commands alone.
        watch.clear();
        const Reply save = Command(plugin.get(), L"/xzvsettext", L"%Title");
        EXPECT_EQ(save.hr, DISP_E_EXCEPTION);
        EXPECT_FALSE(save.description.empty());
        // A failed save leaves "host text" in the reply, where a claimed command gives an empty
        // text.
        EXPECT_EQ(save.text, L"host text");
        EXPECT_TRUE(watch.seen().empty());
        // An empty directory joined to the file name would give "\zvcustom.txt", a file in the
        // root of the current drive, so the roots are searched for one.
        for (const wchar_t* root : {L"C:\\zvcustom.txt", L"Z:\\zvcustom.txt", L"\\zvcustom.txt"})
            EXPECT_EQ(GetFileAttributesW(root), INVALID_FILE_ATTRIBUTES) << root;

        // Without a directory an announcement still claims the command, and shows a message where
        // the save returned an error.
        const Reply load = Command(plugin.get(), L"/xzvc", L"");
        EXPECT_TRUE(load.claimed);
        EXPECT_EQ(load.text, L"");
        EXPECT_EQ(watch.texts(), std::vector<std::wstring>{kUnreachable});
    });
}

TEST(TemplateSave, APluginDirectoryThatIsAFileHoldsNoTemplate) {
    host::InFreshApartment([] {
        host::TempDir parent;
        const std::wstring notADir = parent.file(L"plugins");
        host::WriteBytes(notADir, "a file");
        host::host_key::SetPluginDir(notADir);
        auto plugin = host::CreatePlugin();
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        // The plug-in has read the directory by the end of Initialize, so the key can go now, and
        // no later failure in this test leaves it behind for others.
        host::host_key::Remove();
        host::MessageBoxWatch watch;
        EXPECT_EQ(Command(plugin.get(), L"/xzvsettext", L"x").hr, DISP_E_EXCEPTION);
        EXPECT_EQ(Command(plugin.get(), L"/xzvc", L"").text, L"");
        // Two commands but one message: it comes from the announcement, as the save reports
        // through its result.
        EXPECT_EQ(watch.texts(), std::vector<std::wstring>{kUnreachable});
        EXPECT_EQ(host::ReadBytes(notADir), std::string("a file"));
        // The file in the directory's place is still alone in its parent, so the failed save did
        // not write beside it either.
        EXPECT_EQ(parent.names(), std::vector<std::wstring>{L"plugins"});
    });
}

} // namespace
