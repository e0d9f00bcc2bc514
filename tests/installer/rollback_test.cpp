// A step that fails: the install puts back what was there, the uninstall removes nothing.

#include <gtest/gtest.h>

#include "tests/installer/kit/installation.h"
#include "tests/installer/kit/access_rules.h"

namespace {

using namespace installer_kit;
using installer_kit::Folder; // not the shell's interface of that name

TEST_F(Installer, AFailedRegistrationLeavesNothingHalfDone) {
    const std::wstring damaged = Environment(L"ZORVAN_DAMAGED_SETUP");
    ASSERT_TRUE(Exists(damaged)) << "ZORVAN_DAMAGED_SETUP names no setup program";
    // A first install, into a folder of its own: not even the folder stays.
    Folder plugins(L"Host Plugins For A Damaged DLL");
    HostKeepsPluginsIn(plugins);
    host_kit::WriteBytes(plugins.file(L"zvcustom.txt"), "Mine\r\n");
    EXPECT_EQ(RunSetup(damaged), kNotRegistered);
    ExpectNothingOfOursRegistered();
    EXPECT_FALSE(Exists(OwnFolder()));
    EXPECT_EQ(host_kit::NamesIn(plugins.path()), std::vector<std::wstring>{L"zvcustom.txt"});

    // Over a working copy: that copy, registered and answering.
    ASSERT_EQ(Install(), kInstalled);
    const std::string working = ReadFileBytes(OwnFolder() + L"\\zorvan.dll");
    EXPECT_EQ(RunSetup(damaged), kNotRegistered);
    ExpectInstalledIn(OwnFolder());
    EXPECT_TRUE(ReadFileBytes(OwnFolder() + L"\\zorvan.dll") == working)
        << "the working zorvan.dll is not back";
    EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
    UninstallFromOwnFolder();
}

// An uninstall whose DLL cannot take back its registration (the file is damaged or gone) stops
// before it removes anything: DLL, uninstaller, entry and registration stay, with its own code.
TEST_F(Installer, AFailedUnregistrationRemovesNothing) {
    Folder plugins(L"Host Plugins Of A Failed Unregistration");
    HostKeepsPluginsIn(plugins);
    const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged" : "gone");
        ASSERT_EQ(Install(), kInstalled);
        if (damaged)
            ASSERT_TRUE(CopyFileW(Environment(L"ZORVAN_DAMAGED_DLL").c_str(), dll.c_str(), FALSE));
        else
            ASSERT_TRUE(DeleteFileW(dll.c_str()));
        const std::string left = ReadFileBytes(dll);
        EXPECT_EQ(Uninstall(OwnFolder()), kNotRegistered);
        EXPECT_EQ(RegisteredDll(), dll);
        EXPECT_EQ(OurEntries(), 1);
        EXPECT_TRUE(Exists(OwnFolder() + L"\\" + kUninstaller));
        EXPECT_TRUE(ReadFileBytes(dll) == left);
        // Once the DLL is whole again, the plug-in answers, and the same uninstaller removes it.
        ASSERT_TRUE(CopyFileW(Environment(L"ZORVAN_RELEASE_DLL").c_str(), dll.c_str(), FALSE));
        EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
        UninstallFromOwnFolder();
    }
}

// The DLL loads, but its unregistration is refused part-way: the class key's rules let nobody
// read it, as a policy or another program may set them, after the type library and the interface
// are gone. The uninstaller stops with its own code and the plug-in is registered and answers.
TEST_F(Installer, AnUnregistrationRefusedPartWayRemovesNothing) {
    Folder plugins(L"Host Plugins Of A Refused Unregistration");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    DWORD code = 99;
    {
        KeyRules unreadable(HKEY_CLASSES_ROOT, ClsidKey(),
                            AllBut(KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS).c_str());
        ASSERT_TRUE(unreadable);
        code = Uninstall(OwnFolder());
    }
    EXPECT_EQ(code, kNotRegistered);
    ExpectStillInstalledAndAnswering();
    UninstallFromOwnFolder();
}

// The entry cannot be removed (a key under it denies everyone delete, write and listing its keys,
// as another program or a policy may leave it): the uninstaller registers the DLL again and stops
// before it removes a file, so that it can be run again once the cause is gone.
TEST_F(Installer, AnEntryThatCannotBeRemovedRemovesNothing) {
    Folder plugins(L"Host Plugins Of A Held Entry");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    const std::wstring held = std::wstring(kEntryKey) + L"\\Held";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, held.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    DWORD code = 99;
    {
        KeyRules undeletable(
            HKEY_LOCAL_MACHINE, held,
            AllBut(DELETE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS).c_str());
        ASSERT_TRUE(undeletable);
        code = Uninstall(OwnFolder());
    }
    EXPECT_EQ(code, kNotWritten);
    ExpectStillInstalledAndAnswering();
    // Once the key's rules are back, the same uninstaller removes everything.
    UninstallFromOwnFolder();
}

TEST_F(Installer, APluginTheHostHasLoadedIsLeftWorking) {
    Folder plugins(L"Host Plugins In Use");
    // The host has the DLL loaded while the setup program runs again.
    HMODULE loaded = nullptr;
    ASSERT_NO_FATAL_FAILURE(InstallForAHostThatLoadsIt(plugins, loaded));
    const DWORD code = Install();
    FreeLibrary(loaded);
    EXPECT_EQ(code, kInUse);
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
    UninstallFromOwnFolder();
}

// After the in-use check, a file that cannot be written (here the uninstaller, which a scanner
// holds open for reading): the setup program says so with its own exit code, and the previous
// plug-in works on, the zorvan.dll it had already replaced put back as it was.
TEST_F(Installer, AFileThatCannotBeWrittenLeavesThePreviousPluginWorking) {
    Folder plugins(L"Host Plugins Of A Held Uninstaller");
    std::string before;
    ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, before));

    DWORD code = 0;
    {
        HeldOpen scanner(OwnFolder() + L"\\" + kUninstaller, FILE_SHARE_READ);
        ASSERT_TRUE(scanner);
        code = Install();
    }
    EXPECT_EQ(code, kNotWritten);
    ExpectThePreviousPluginWorking(before);

    // Once the scanner is done, the same setup program installs.
    ASSERT_EQ(Install(), kInstalled);
    EXPECT_TRUE(ReadFileBytes(OwnFolder() + L"\\zorvan.dll") ==
                ReadFileBytes(Environment(L"ZORVAN_RELEASE_DLL")));
    UninstallFromOwnFolder();
}

// The entry of the installed programs cannot be written (its key's rules deny it, as a policy
// may): the install stops with its own code after the files and the registration are done, and
// puts them back, so the previous plug-in works on with its entry as it was.
TEST_F(Installer, AnEntryThatCannotBeWrittenLeavesThePreviousPluginWorking) {
    Folder plugins(L"Host Plugins Of A Denied Entry");
    std::string before;
    ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, before));
    DWORD code = 99;
    {
        KeyRules denied(HKEY_LOCAL_MACHINE, kEntryKey, AllBut(KEY_SET_VALUE).c_str());
        ASSERT_TRUE(denied);
        code = Install();
    }
    EXPECT_EQ(code, kNotWritten);
    ExpectThePreviousPluginWorking(before);
    UninstallFromOwnFolder();
}

// A registration that fails, and whose rollback cannot register the previous DLL again either
// (the class key denies setting values): the setup program says that not everything is back,
// with its own code. The previous files are back; once the key's rules are, the setup program
// installs completely.
TEST_F(Installer, ARollbackThatFailsSaysSo) {
    Folder plugins(L"Host Plugins Of A Failed Rollback");
    std::string before;
    ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, before));
    DWORD code = 99;
    {
        KeyRules denied(HKEY_CLASSES_ROOT, ClsidKey(), AllBut(KEY_SET_VALUE).c_str());
        ASSERT_TRUE(denied);
        code = Install();
    }
    EXPECT_EQ(code, kNotRestored);
    EXPECT_TRUE(ReadFileBytes(OwnFolder() + L"\\zorvan.dll") == before);
    ExpectInstalledIn(OwnFolder());
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(AskThePlugin().announced, L"Kept: Some Song\r\n");
    UninstallFromOwnFolder();
}

// A folder chosen under Program Files on a drive with less room than the plug-in needs
// (ZORVAN_FULL_FOLDER, a small drive the test command mounts where it may): the install stops
// with its own exit code, leaves nothing on that drive, and the copy installed before stays
// registered and answering.
TEST_F(Installer, AFullDriveLeavesThePreviousPluginWorking) {
    const std::wstring drive = Environment(L"ZORVAN_FULL_DRIVE");
    const std::wstring small = Environment(L"ZORVAN_FULL_FOLDER");
    if (drive.empty() || small.empty())
        GTEST_SKIP() << "no small drive is mapped: mounting one needs root";
    Folder plugins(L"Host Plugins Of A Full Disk");
    std::string before;
    ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, before));

    ExpectThePreviousPluginWorking(before);

    // The setup program's own temporary folder on that drive: nothing of the plug-in waits there,
    // so the install goes on.
    {
        TemporaryFolderOfChildren temp(drive + L"\\");
        EXPECT_EQ(Install(), kInstalled);
    }
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(host_kit::NamesIn(drive), std::vector<std::wstring>{});

    UninstallFromOwnFolder();
}

// A registration that fails after the entry is written, over an entry an earlier setup program
// wrote with and without Publisher (and with a value of its own): the entry is back exactly as it
// was, each value with its type and bytes, and a value that was not there is not there.
TEST_F(Installer, ARollbackPutsTheEntryBackExactlyAsItWas) {
    const std::wstring damaged = Environment(L"ZORVAN_DAMAGED_SETUP");
    ASSERT_TRUE(Exists(damaged)) << "ZORVAN_DAMAGED_SETUP names no setup program";
    Folder plugins(L"Host Plugins Of A Rolled Back Entry");
    enum Case { kPublisher, kNoPublisher, kOtherTypes };
    for (const Case which : {kPublisher, kNoPublisher, kOtherTypes}) {
        const bool publisher = which != kNoPublisher;
        SCOPED_TRACE(which == kPublisher     ? "with Publisher"
                     : which == kNoPublisher ? "without Publisher"
                                             : "values of other types");
        std::string dll;
        ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, dll));
        HKEY entry = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEntryKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                &entry),
                  ERROR_SUCCESS);
        if (!publisher) {
            EXPECT_EQ(RegDeleteValueW(entry, L"Publisher"), ERROR_SUCCESS);
            EXPECT_EQ(RegDeleteValueW(entry, L"NoRepair"), ERROR_SUCCESS);
        }
        const std::wstring comment = L"an earlier setup program's own value";
        RegSetValueExW(entry, L"Comments", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(comment.c_str()),
                       static_cast<DWORD>((comment.size() + 1) * sizeof(wchar_t)));
        if (which == kOtherTypes) {
            // Values of the names the setup program writes, of types it does not write.
            const std::wstring expandable =
                L"\"%ProgramFiles(x86)%\\Zorvan Now Playing\\" + std::wstring(kUninstaller) + L"\"";
            RegSetValueExW(entry, L"UninstallString", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(expandable.c_str()),
                           static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t)));
            const unsigned long long big = 0x123456789abcdefULL;
            RegSetValueExW(entry, L"EstimatedSize", 0, REG_QWORD,
                           reinterpret_cast<const BYTE*>(&big), sizeof(big));
            const BYTE bytes[] = {1, 0, 0xff, 7, 0};
            RegSetValueExW(entry, L"NoModify", 0, REG_BINARY, bytes, sizeof(bytes));
        }
        RegCloseKey(entry);
        const auto before = ValuesOf(HKEY_LOCAL_MACHINE, kEntryKey);
        ASSERT_TRUE(before);
        EXPECT_EQ(RunSetup(damaged), kNotRegistered);
        EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, kEntryKey), before);
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"Publisher"),
                  publisher ? std::optional<std::wstring>(L"Varnock") : std::nullopt);
        ExpectThePreviousPluginWorking(dll);
        UninstallFromOwnFolder();
    }
}

// A killed run leaves the files it moved aside or unpacked, under names of its own pattern in its
// folder: the next setup run removes them, and so does the uninstaller; a file of another name
// there stays.
TEST_F(Installer, WhatAKilledRunLeftGoesAtTheNextRunAndAtTheUninstall) {
    Folder plugins(L"Host Plugins Of A Killed Run");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    // Its own names, and the temporary files of NSIS's own an earlier setup program left there.
    const std::vector<std::wstring> left = {L"zorvan-setup-1.tmp", L"zorvan-setup-17.tmp",
                                            L"nsA1B2.tmp", L"ns0F3E.tmp"};
    const std::vector<std::wstring> others = {L"zorvan-setup-1.txt", L"other.tmp", L"nsA1B2C.tmp",
                                              L"ns0F.tmp", L"xnsA1B.tmp"};
    // A folder of that pattern is not a file a run left.
    const std::wstring folder = L"nsC3D4.tmp";
    const auto leave = [&](const std::vector<std::wstring>& names) {
        for (const std::wstring& name : names)
            ASSERT_TRUE(host_kit::WriteBytes(OwnFolder() + L"\\" + name, "left by a killed run"));
    };
    const auto expectOnly = [&](std::vector<std::wstring> expected) {
        std::vector<std::wstring> names = host_kit::NamesIn(OwnFolder());
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    };
    ASSERT_NO_FATAL_FAILURE(leave(left));
    ASSERT_NO_FATAL_FAILURE(leave(others));
    ASSERT_TRUE(CreateDirectoryW((OwnFolder() + L"\\" + folder).c_str(), nullptr));
    std::vector<std::wstring> stay = others;
    stay.push_back(folder);
    ASSERT_EQ(Install(), kInstalled);
    std::vector<std::wstring> installed = stay;
    installed.insert(installed.end(), {kUninstaller, L"zorvan.dll"});
    expectOnly(installed);
    ASSERT_NO_FATAL_FAILURE(leave(left));
    ASSERT_EQ(Uninstall(OwnFolder()), kInstalled);
    ExpectNothingOfOursRegistered();
    stay.push_back(kUninstaller);
    expectOnly(stay);
    for (const std::wstring& name : others) DeleteFileW((OwnFolder() + L"\\" + name).c_str());
    RemoveDirectoryW((OwnFolder() + L"\\" + folder).c_str());
    RemoveWhatAnUninstallInPlaceLeaves();
}

} // namespace
