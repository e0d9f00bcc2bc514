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

    ClickedThrough run;
    ASSERT_NO_FATAL_FAILURE(InstallByHand(Environment(L"ZORVAN_SETUP"), run));
    const std::wstring& shown = run.shown;
    EXPECT_EQ(run.code, kInstalled);
    ExpectInstalledIn(OwnFolder());
    EXPECT_TRUE(FilesIn(target) == targetBefore);
    EXPECT_NE(shown.find(L"The copy an earlier setup program installed in " + plugins.path() +
                         L" is no longer registered or listed: this one is. Its zorvan.dll and " +
                         kUninstaller +
                         L" there were left as they are: delete those two files, and do not "
                         L"run that uninstaller"),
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

// The previous release's setup program, told to install into this one's folder, wrote that
// folder into its entry as it was typed: the same folder spelt otherwise (long or short, any letter
// case, "\\?\", ".." or a "\\" at the end) is still this install's folder, whose new files stay
// and are not named as left behind. Decided from the strings: nothing there is opened.
TEST_F(Installer, AnEntryThatSpellsTheFolderOtherwiseNamesTheSameFolder) {
    Folder plugins(L"Host Plugins Of An Entry Spelt Otherwise");
    std::string previous;
    ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, previous));
    wchar_t shortName[MAX_PATH] = L"";
    ASSERT_NE(GetShortPathNameW(OwnFolder().c_str(), shortName, MAX_PATH), 0u);
    UninstallFromOwnFolder();
    std::wstring lower = OwnFolder();
    CharLowerW(lower.data());
    for (const std::wstring& spelt :
         {ProgramFiles32() + L"\\Other\\..\\ZORVAN NOW PLAYING\\", L"\\\\?\\" + OwnFolder(),
          std::wstring(shortName), lower + L"\\"}) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, spelt));
        std::string before;
        ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, before));
        // What the previous release's setup program left: its entry by the name it used.
        ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEntryKey), ERROR_SUCCESS);
        HKEY entry = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEarlierEntryKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &entry, nullptr),
                  ERROR_SUCCESS);
        const std::wstring name = L"Zorvan Now Playing 1.4";
        RegSetValueExW(entry, L"DisplayName", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(entry, L"InstallLocation", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(spelt.c_str()),
                       static_cast<DWORD>((spelt.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(entry);
        ClickedThrough run;
        ASSERT_NO_FATAL_FAILURE(InstallByHand(Environment(L"ZORVAN_SETUP"), run));
        const std::wstring& shown = run.shown;
        ASSERT_EQ(run.code, kInstalled);
        EXPECT_EQ(shown.find(L"The copy an earlier setup program installed"), std::wstring::npos)
            << host_kit::Narrow(CP_UTF8, shown);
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
    const auto entryBefore = ValuesOf(HKEY_LOCAL_MACHINE, kEarlierEntryKey);
    ASSERT_TRUE(entryBefore);
    // (An empty key of the new entry's name, which the setup program may not write in.)
    HKEY empty = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEntryKey, 0, nullptr, 0,
                              KEY_READ | KEY_WOW64_32KEY, nullptr, &empty, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(empty);
    DWORD code = 99;
    {
        KeyRules denied(HKEY_LOCAL_MACHINE, kEntryKey, AllBut(KEY_SET_VALUE).c_str());
        ASSERT_TRUE(denied);
        code = Install();
    }
    EXPECT_EQ(code, kNotWritten);
    ExpectInstalledIn(plugins.path());
    EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, kEarlierEntryKey), entryBefore);
    EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, kEntryKey), std::vector<RegistryValue>{});
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEntryKey);
    EXPECT_TRUE(FilesIn(plugins) == before);
    EXPECT_FALSE(Exists(OwnFolder()));
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
}

// The previous release's uninstaller, left in the host's plug-in directory, deletes the entry by
// the name that release gave it, when someone runs it: the new entry, of another name, stays, and
// the upgrade removed the earlier one.
TEST_F(Installer, TheEarlierUninstallerDoesNotRemoveTheNewEntry) {
    Folder plugins(L"Host Plugins Of An Earlier Uninstaller");
    HostKeepsPluginsIn(plugins);
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, kEarlierEntryKey), std::nullopt);
    // What the earlier uninstaller does to the entry.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEarlierEntryKey);
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"DisplayName"), L"Zorvan Now Playing 1.5");
    UninstallFromOwnFolder();
}

} // namespace
