// Installing, upgrading in place and uninstalling in the folder of its own.

#include <gtest/gtest.h>

#include "tests/installer/kit/installation.h"

namespace {

using namespace installer_kit;
using installer_kit::Folder; // not the shell's interface of that name

// The uninstall the installed programs start, by the entry's quiet command: it leaves nothing of
// ours, not even the folder. It runs on from a copy of itself, so this waits until its work is
// done.
void UninstallAsTheInstalledProgramsDo() {
    const std::optional<std::wstring> quiet =
        ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"QuietUninstallString");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(host_kit::RunProgram(*quiet), kInstalled);
    for (int i = 0; i < 600 && Exists(OwnFolder()); ++i) Sleep(100);
    ExpectNothingOfOursRegistered();
    EXPECT_FALSE(Exists(OwnFolder())) << "its own folder stays";
}

TEST_F(Installer, WithTheHostIntoProgramFilesLeavingTheHostsDirectoryToTheTemplate) {
    Folder plugins(L"Host Plugins");
    HostKeepsPluginsIn(plugins);
    host_kit::WriteBytes(plugins.file(L"zvcustom.txt"), "Mine: %Title\r\n");

    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(host_kit::NamesIn(plugins.path()), std::vector<std::wstring>{L"zvcustom.txt"});
    const std::wstring entry = kEntryKey;
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, entry, L"DisplayName"), L"Zorvan Now Playing 1.5");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, entry, L"DisplayVersion"), L"1.5");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, entry, L"Publisher"), L"Varnock");
    const std::wstring uninstaller = L"\"" + OwnFolder() + L"\\" + kUninstaller + L"\"";
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, entry, L"UninstallString"), uninstaller);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, entry, L"QuietUninstallString"), uninstaller + L" /S");
    EXPECT_GT(ReadNumber(entry, L"EstimatedSize").value_or(0), 0u);
    EXPECT_EQ(ReadNumber(entry, L"NoModify"), 1u);
    EXPECT_EQ(ReadNumber(entry, L"NoRepair"), 1u);

    // The host creates the installed copy by its ProgID; it finds the template through the
    // host's key.
    ExpectAnsweringWithTheTemplate(L"Mine: Some Song\r\n");

    // Again over it: upgraded in place, one entry, the template as it was.
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(ReadFileBytes(plugins.file(L"zvcustom.txt")), "Mine: %Title\r\n");
    EXPECT_EQ(AskThePlugin().announced, L"Mine: Some Song\r\n");

    // Away: nothing of ours left; the template and the host's directory stay.
    ASSERT_EQ(Uninstall(OwnFolder()), kInstalled);
    ExpectNothingOfOursRegistered();
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, entry, L"DisplayName"), std::nullopt);
    EXPECT_FALSE(Exists(OwnFolder() + L"\\zorvan.dll"));
    EXPECT_EQ(host_kit::NamesIn(plugins.path()), std::vector<std::wstring>{L"zvcustom.txt"});
    EXPECT_EQ(ReadFileBytes(plugins.file(L"zvcustom.txt")), "Mine: %Title\r\n");
    RemoveWhatAnUninstallInPlaceLeaves();
}

TEST_F(Installer, WithoutTheHostIntoAFolderOfItsOwnUnderProgramFiles) {
    host_key::Remove();
    ASSERT_TRUE(player_.Play(kSong));
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    const Answers answers = AskThePlugin();
    EXPECT_EQ(answers.created, S_OK);
    EXPECT_EQ(answers.song, L"Some Artist - Some Song");

    ASSERT_NO_FATAL_FAILURE(UninstallAsTheInstalledProgramsDo());
}

// A release its publisher signed (here with a certificate made for the test) installs a working
// plug-in. The files as installed are copied to ZORVAN_SIGNED_COPIES, where the test command
// verifies their signatures.
TEST_F(Installer, ASignedSetupInstallsAWorkingPlugin) {
    const std::wstring setup = Environment(L"ZORVAN_SIGNED_SETUP");
    const std::wstring copies = Environment(L"ZORVAN_SIGNED_COPIES");
    ASSERT_TRUE(Exists(setup)) << "ZORVAN_SIGNED_SETUP names no setup program";
    ASSERT_FALSE(copies.empty()) << "ZORVAN_SIGNED_COPIES names no folder";
    Folder plugins(L"Host Plugins Signed");
    HostKeepsPluginsIn(plugins);
    host_kit::WriteBytes(plugins.file(L"zvcustom.txt"), "Signed: %Title\r\n");
    ASSERT_EQ(RunSetup(setup), kInstalled);
    ExpectInstalledIn(OwnFolder());
    ExpectAnsweringWithTheTemplate(L"Signed: Some Song\r\n");

    CreateDirectoryW(copies.c_str(), nullptr);
    for (const std::wstring& name : {std::wstring(L"zorvan.dll"), std::wstring(kUninstaller)})
        EXPECT_TRUE(
            CopyFileW((OwnFolder() + L"\\" + name).c_str(), (copies + L"\\" + name).c_str(), FALSE))
            << host_kit::Narrow(CP_UTF8, name);
    UninstallFromOwnFolder();
}

// Uninstall, install, uninstall, install, each through the uninstaller the installed programs
// start: every step works, and the last uninstall leaves nothing, not even the folder.
TEST_F(Installer, UninstallAndInstallAgainAnyNumberOfTimes) {
    host_key::Remove();
    ASSERT_TRUE(player_.Play(kSong));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Install(), kInstalled);
        ExpectInstalledIn(OwnFolder());
        EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
        ASSERT_NO_FATAL_FAILURE(UninstallAsTheInstalledProgramsDo());
    }
}

// The class, its ProgID, interface and type library, as keys of the machine's classes
// (HKLM\Software\Classes), never of the administrator's own (HKCU\Software\Classes), even where the
// administrator's classes hold the class's key already, which is where Windows' merged
// HKEY_CLASSES_ROOT would store a write. Both hives are looked at after each step.
TEST_F(Installer, RegistrationWritesOnlyTheMachinesClasses) {
    Folder plugins(L"Host Plugins Of The Machine's Classes");
    HostKeepsPluginsIn(plugins);
    wchar_t clsid[64];
    StringFromGUID2(CLSID_zorvan, clsid, 64);
    const std::wstring classKey = std::wstring(L"Software\\Classes\\CLSID\\") + clsid;
    const std::wstring progIdKey = std::wstring(L"Software\\Classes\\") + host_kit::kProgId;
    HKEY users = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, classKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &users, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(users);
    const auto usersClassesUntouched = [&] {
        EXPECT_EQ(ValuesOf(HKEY_CURRENT_USER, classKey, 0), std::vector<RegistryValue>{});
        EXPECT_EQ(ValuesOf(HKEY_CURRENT_USER, classKey + L"\\InprocServer32", 0), std::nullopt);
        EXPECT_EQ(ValuesOf(HKEY_CURRENT_USER, progIdKey, 0), std::nullopt);
    };
    ASSERT_EQ(Install(), kInstalled);
    const auto server = ReadString(HKEY_LOCAL_MACHINE, classKey + L"\\InprocServer32", nullptr);
    EXPECT_EQ(server, OwnFolder() + L"\\zorvan.dll");
    EXPECT_NE(ValuesOf(HKEY_LOCAL_MACHINE, progIdKey + L"\\CLSID"), std::nullopt);
    usersClassesUntouched();
    EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
    ASSERT_EQ(Uninstall(OwnFolder()), kInstalled);
    EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, classKey), std::nullopt);
    EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, progIdKey), std::nullopt);
    usersClassesUntouched();
    RemoveWhatAnUninstallInPlaceLeaves();
    RegDeleteTreeW(HKEY_CURRENT_USER, classKey.c_str());
}

} // namespace
