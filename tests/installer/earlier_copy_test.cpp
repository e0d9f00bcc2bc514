// A copy an earlier setup program put in another folder: left there, unopened, its keys replaced.

#include <gtest/gtest.h>

#include "tests/installer/kit/access_rules.h"
#include "tests/installer/kit/installation.h"
#include "tests/installer/kit/windows.h"

namespace {

using namespace installer_kit;
using installer_kit::Folder; // not the shell's interface of that name

// The files of the copy an earlier setup program left in the host's plug-in directory, with the
// template: byte for byte as they were.
std::vector<std::pair<std::wstring, std::string>> FilesIn(const Folder& folder) {
    std::vector<std::pair<std::wstring, std::string>> files;
    for (const std::wstring& name : host_kit::NamesIn(folder.path()))
        files.emplace_back(name, ReadFileBytes(folder.file(name)));
    return files;
}

// The upgrade installs in its own folder and replaces that copy's registration and entry; the
// copy's files stay where they are, unopened, also while the host has its DLL loaded.
TEST_F(Installer, AnUpgradeLeavesACopyInTheHostsDirectoryWhereItIs) {
    Folder plugins(L"Host Plugins Of An Earlier Setup");
    HostKeepsPluginsIn(plugins);
    host_kit::WriteBytes(plugins.file(L"zvcustom.txt"), "Old: %Title\r\n");
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    const auto before = FilesIn(plugins);
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "the host has the old copy loaded" : "the host is closed");
        HMODULE module = loaded ? LoadLibraryW(plugins.file(L"zorvan.dll").c_str()) : nullptr;
        const DWORD code = Install();
        if (module != nullptr) FreeLibrary(module);
        EXPECT_EQ(code, kInstalled);
        ExpectInstalledIn(OwnFolder());
        EXPECT_TRUE(FilesIn(plugins) == before);
        const Answers answers = AskThePlugin();
        EXPECT_EQ(answers.created, S_OK);
        EXPECT_EQ(answers.announced, L"Old: Some Song\r\n");
        ASSERT_EQ(Uninstall(OwnFolder()), kInstalled);
        ExpectNothingOfOursRegistered();
        EXPECT_TRUE(FilesIn(plugins) == before);
        RemoveWhatAnUninstallInPlaceLeaves();
        if (loaded) {
            ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
        }
    }
}

// The previous release's copy in the host's plug-in directory, and that folder then replaced by
// a link to a folder of other files (a junction on Windows; here a symbolic link, which Wine
// follows as Windows follows a junction): the upgrade installs in its own folder, deletes and
// creates nothing in the linked folder, and its last page says which files remain there.
TEST_F(Installer, AnUpgradeThroughALinkedHostDirectoryChangesNothingThere) {
    Folder plugins(L"Host Plugins Linked Away");
    HostKeepsPluginsIn(plugins);
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    Folder target(L"Host Plugins Link Target");
    ASSERT_TRUE(CreateDirectoryW(target.path().c_str(), nullptr));
    for (const auto& [name, bytes] :
         {std::pair<std::wstring, std::string>{L"zorvan.dll", "another program's zorvan.dll"},
          {kUninstaller, "another program's uninstaller"},
          {L"notes.txt", "the user's notes"}})
        ASSERT_TRUE(host_kit::WriteBytes(target.file(name), bytes));
    const auto targetBefore = FilesIn(target);
    for (const std::wstring& name : host_kit::NamesIn(plugins.path()))
        ASSERT_TRUE(DeleteFileW(plugins.file(name).c_str()));
    ASSERT_TRUE(RemoveDirectoryW(plugins.path().c_str()));
    ASSERT_TRUE(MakeLink(plugins.path(), target.path()));

    std::wstring shown;
    DWORD code = 99;
    {
        SetupWindows setup(Environment(L"ZORVAN_SETUP"));
        ASSERT_TRUE(setup.started());
        HWND folder = setup.WaitFor(L"It goes into its own folder below");
        ASSERT_NE(folder, nullptr);
        SetupWindows::Click(folder, IDOK); // Install
        HWND finish = setup.WaitFor(L"Zorvan Now Playing 1.5 is installed\n");
        ASSERT_NE(finish, nullptr);
        shown = ShownText(finish);
        SetupWindows::Click(finish, IDOK); // Close
        code = setup.ExitCode();
    }
    EXPECT_EQ(code, kInstalled);
    ExpectInstalledIn(OwnFolder());
    EXPECT_TRUE(FilesIn(target) == targetBefore);
    EXPECT_NE(shown.find(L"The copy an earlier setup program installed in " + plugins.path() +
                         L" is no longer registered or listed: this one is. Its zorvan.dll and " +
                         kUninstaller +
                         L" there were left as they are; you may delete those two files"),
              std::wstring::npos)
        << host_kit::Narrow(CP_UTF8, shown);
    ASSERT_EQ(Uninstall(OwnFolder()), kInstalled);
    EXPECT_TRUE(FilesIn(target) == targetBefore);
    RemoveWhatAnUninstallInPlaceLeaves();
    RemoveLink(plugins.path());
    EXPECT_FALSE(Exists(plugins.path()));
}

// The previous release's zorvan.dll in the host's directory replaced by another DLL (one whose
// DllMain and DllUnregisterServer leave a mark): the upgrade never loads it.
TEST_F(Installer, AnUpgradeNeverLoadsTheEarlierCopy) {
    Folder plugins(L"Host Plugins Of A Replaced Copy");
    HostKeepsPluginsIn(plugins);
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    MarkerDll marker;
    ASSERT_TRUE(MarkerDll::CopyTo(plugins.file(L"zorvan.dll")));
    ASSERT_EQ(Install(), kInstalled);
    EXPECT_EQ(marker.marks(), "");
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
    UninstallFromOwnFolder();
    EXPECT_EQ(marker.marks(), "");
}

// An earlier setup program wrote its folder into the entry as it was typed: the same folder
// spelt otherwise is still this install's folder, whose new files stay.
// Spellings the setup program cannot bring into one form itself ("\\?\") are recognised by what
// the folder holds.
TEST_F(Installer, AnEntryThatSpellsTheFolderOtherwiseNamesTheSameFolder) {
    Folder plugins(L"Host Plugins Of An Entry Spelt Otherwise");
    for (const std::wstring& spelt :
         {ProgramFiles32() + L"\\Other\\..\\ZORVAN NOW PLAYING\\", L"\\\\?\\" + OwnFolder()}) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, spelt));
        std::string before;
        ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, before));
        HKEY entry = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEntryKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                &entry),
                  ERROR_SUCCESS);
        RegSetValueExW(entry, L"InstallLocation", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(spelt.c_str()),
                       static_cast<DWORD>((spelt.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(entry);
        ASSERT_EQ(Install(), kInstalled);
        ExpectInstalledIn(OwnFolder());
        EXPECT_TRUE(ReadFileBytes(OwnFolder() + L"\\zorvan.dll") ==
                    ReadFileBytes(Environment(L"ZORVAN_RELEASE_DLL")));
        EXPECT_EQ(AskThePlugin().announced, L"Kept: Some Song\r\n");
        UninstallFromOwnFolder();
    }
}

// An upgrade over a copy in the host's directory that cannot write its entry: nothing of that
// copy was touched, so its files, entry and registration are all as they were. The next run
// installs.
TEST_F(Installer, AFailedUpgradeOfAnEarlierCopyLeavesItRegistered) {
    Folder plugins(L"Host Plugins Of A Failed Move");
    HostKeepsPluginsIn(plugins);
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    const auto before = FilesIn(plugins);
    DWORD code = 99;
    {
        KeyRules denied(HKEY_LOCAL_MACHINE, kEntryKey, AllBut(KEY_SET_VALUE).c_str());
        ASSERT_TRUE(denied);
        code = Install();
    }
    EXPECT_EQ(code, kNotWritten);
    ExpectInstalledIn(plugins.path());
    EXPECT_TRUE(FilesIn(plugins) == before);
    EXPECT_FALSE(Exists(OwnFolder()));
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
}

} // namespace
