// A DLL in use at an uninstall goes at the next restart, and what Windows is to do then steers
// the next install.

#include <gtest/gtest.h>

#include "tests/installer/kit/installation.h"
#include "tests/installer/kit/access_rules.h"
#include "tests/installer/kit/restart.h"

namespace {

using namespace installer_kit;
using installer_kit::Folder; // not the shell's interface of that name

TEST_F(Installer, AnUninstallWhileTheHostHasThePluginLoadedFinishesAtTheNextRestart) {
    Folder plugins(L"Host Plugins Uninstalled In Use");
    HMODULE loaded = nullptr;
    ASSERT_NO_FATAL_FAILURE(InstallForAHostThatLoadsIt(plugins, loaded));
    const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
    const DWORD code = Uninstall(OwnFolder());
    const std::vector<std::wstring> pending = PendingOperations();
    const std::vector<std::wstring> left = host_kit::NamesIn(OwnFolder());
    FreeLibrary(loaded);
    EXPECT_EQ(code, kRemovedAtRestart);
    ExpectNothingOfOursRegistered();
    // The DLL in use waits under a name of its own, which is the one to be deleted.
    EXPECT_FALSE(Exists(dll));
    std::wstring all;
    for (const std::wstring& name : pending) all += name + L"\n";
    bool scheduled = false;
    for (const std::wstring& name : left) {
        if (name == kUninstaller) continue;
        EXPECT_NE(all.find(L"\\" + name + L"\n"), std::wstring::npos)
            << host_kit::Narrow(CP_UTF8, name)
            << " is not deleted at the restart: " << host_kit::Narrow(CP_UTF8, all);
        scheduled = true;
    }
    EXPECT_TRUE(scheduled) << "nothing of the DLL in use is left to delete";
    EXPECT_EQ(all.find(L"\\zorvan.dll\n"), std::wstring::npos) << host_kit::Narrow(CP_UTF8, all);
    DoWhatTheRestartDoes();
    EXPECT_FALSE(Exists(OwnFolder()));
}

// Uninstalled while the host had the DLL loaded, installed again before Windows restarted (the
// host closed by then, or still running the old DLL): the restart deletes the old DLL, not the
// new one, which stays registered and answering.
TEST_F(Installer, AReinstallBeforeTheRestartKeepsItsPlugin) {
    Folder plugins(L"Host Plugins Reinstalled Before The Restart");
    HostKeepsPluginsIn(plugins);
    host_kit::WriteBytes(plugins.file(L"zvcustom.txt"), "Again: %Title\r\n");
    for (const bool hostClosedFirst : {true, false}) {
        SCOPED_TRACE(hostClosedFirst ? "the host closed before the reinstall"
                                     : "the host still running");
        ASSERT_EQ(Install(), kInstalled);
        HMODULE loaded = LoadLibraryW((OwnFolder() + L"\\zorvan.dll").c_str());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(Uninstall(OwnFolder()), kRemovedAtRestart);
        if (hostClosedFirst) FreeLibrary(loaded);
        EXPECT_EQ(Install(), kInstalled);
        if (!hostClosedFirst) FreeLibrary(loaded);
        ApplyPendingOperations(); // Windows restarts
        ExpectInstalledIn(OwnFolder());
        ExpectAnsweringWithTheTemplate(L"Again: Some Song\r\n");
        UninstallFromOwnFolder();
    }
}

// An uninstall by an earlier uninstaller, while the host had the DLL loaded, left Windows to
// delete "zorvan.dll" by that name at its next start (and its folder): a zorvan.dll installed
// before the restart would go with it. The setup program changes nothing and says to restart
// first, however the name is written among the operations; once Windows has restarted, it
// installs.
TEST_F(Installer, ADeleteLeftByAnEarlierUninstallStopsSetupUntilTheRestart) {
    Folder plugins(L"Host Plugins Of A Pending Delete");
    HostKeepsPluginsIn(plugins);
    const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
    std::wstring lower = L"\\??\\" + dll;
    CharLowerW(lower.data());
    const std::wstring other = L"\\??\\" + plugins.file(std::wstring(700, L'x') + L".tmp");
    // The short name of the folder (the 8.3 one), in any letter case.
    ASSERT_TRUE(CreateDirectoryW(OwnFolder().c_str(), nullptr));
    wchar_t shortFolder[MAX_PATH] = L"";
    ASSERT_NE(GetShortPathNameW(OwnFolder().c_str(), shortFolder, MAX_PATH), 0u);
    RemoveDirectoryW(OwnFolder().c_str());
    ASSERT_NE(std::wstring(shortFolder), OwnFolder());
    std::wstring shortLower = L"\\??\\" + std::wstring(shortFolder) + L"\\ZORVAN.DLL";
    CharLowerW(shortLower.data());
    struct Case {
        const wchar_t* value;
        std::vector<std::wstring> pending;
    };
    constexpr wchar_t kFirst[] = L"PendingFileRenameOperations";
    constexpr wchar_t kSecond[] = L"PendingFileRenameOperations2";
    const Case cases[] = {
        {kFirst,
         {L"\\??\\" + dll, L"", L"\\??\\" + OwnFolder(), L""}}, // as the earlier one left it
        {kFirst, {other, L"", lower, L""}},  // among others, after a long name, another case
        {kFirst, {other, L"!\\??\\" + dll}}, // a file to replace it
        // after names outside ASCII, one beyond the Basic Multilingual Plane among them
        {kFirst,
         {L"\\??\\C:\\\u041f\u043b\u0430\u0433\u0438\u043d \u266a\\zorvan.dll", L"",
          L"\\??\\C:\\\U0001F3B5\u5742\u672c\\x.dll", L"!\\??\\C:\\\u00e9.dll", L"\\??\\" + dll,
          L""}},
        {kFirst, {other, L"", shortLower, L""}}, // by its short name
        {kSecond, {L"\\??\\" + dll, L""}},       // in the second list Windows reads
    };
    // The file the setup program reads the operations through, made in Program Files, is gone.
    const std::wstring programFiles = OwnFolder().substr(0, OwnFolder().rfind(L'\\'));
    const auto expectNoFileLeft = [&] {
        for (const std::wstring& name : host_kit::NamesIn(programFiles))
            EXPECT_FALSE(name.size() > 6 && name.compare(0, 2, L"ns") == 0 &&
                         name.compare(name.size() - 4, 4, L".tmp") == 0)
                << host_kit::Narrow(CP_UTF8, name);
    };
    for (const auto& [value, pending] : cases) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, pending[pending.size() - 2]));
        ASSERT_TRUE(CreateDirectoryW(OwnFolder().c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(Environment(L"ZORVAN_RELEASE_DLL").c_str(), dll.c_str(), FALSE));
        ASSERT_NO_FATAL_FAILURE(SetPendingOperations(pending, value));
        EXPECT_EQ(Install(), kRestartFirst);
        expectNoFileLeft();
        if (value == kFirst) {
            EXPECT_EQ(PendingOperations(), pending);
        }
        ExpectNothingOfOursRegistered();
        EXPECT_EQ(host_kit::NamesIn(OwnFolder()), std::vector<std::wstring>{L"zorvan.dll"});
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManager, value);
        DeleteFileW(dll.c_str());
        RemoveDirectoryW(OwnFolder().c_str());
    }
    // Other pending operations are not ours to wait for, one on a longer name of that folder too.
    ASSERT_NO_FATAL_FAILURE(SetPendingOperations({other, L"", L"\\??\\" + dll + L".bak", L""}));
    EXPECT_EQ(Install(), kInstalled);
    expectNoFileLeft();
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations");
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
}

// Program Files itself under a name outside ASCII (as the 32-bit view's ProgramFilesDir names it
// while this lives), so that its own folder is one too.
class ProgramFilesNamed {
public:
    explicit ProgramFilesNamed(const std::wstring& folder) : folder_(folder) {
        CreateDirectoryW(folder_.c_str(), nullptr);
        set_ = Set(folder_);
    }
    ~ProgramFilesNamed() {
        if (set_) Set(ProgramFiles32());
        RemoveDirectoryW(folder_.c_str());
    }
    explicit operator bool() const { return set_; }

private:
    static bool Set(const std::wstring& folder) {
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion",
                               L"ProgramFilesDir", REG_SZ, folder.c_str(),
                               static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) ==
               ERROR_SUCCESS;
    }
    std::wstring folder_;
    bool set_ = false;
};

// The delete an earlier uninstall left names the DLL in a folder whose name is outside ASCII:
// read as the UTF-16 it is, it is the DLL's, and the setup program stops until the restart.
TEST_F(Installer, ADeleteOfTheDllInAFolderNamedOutsideAsciiStopsSetup) {
    Folder plugins(L"Host Plugins Of A Folder Outside Ascii");
    HostKeepsPluginsIn(plugins);
    const std::wstring programFiles =
        ProgramFiles32().substr(0, 3) +
        L"Programme \u266a \u041f\u043b\u0430\u0433\u0438\u043d \U0001F3B5";
    const std::wstring own = programFiles + L"\\Zorvan Now Playing";
    const std::vector<std::wstring> pending = {L"\\??\\" + own + L"\\zorvan.dll", L""};
    DWORD code = 99;
    {
        ProgramFilesNamed named(programFiles);
        ASSERT_TRUE(named);
        ASSERT_NO_FATAL_FAILURE(SetPendingOperations(pending));
        code = Install();
        EXPECT_EQ(PendingOperations(), pending);
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations");
        EXPECT_FALSE(Exists(own));
    }
    EXPECT_EQ(code, kRestartFirst);
    ExpectNothingOfOursRegistered();
    EXPECT_FALSE(Exists(programFiles));
}

// The pending file operations cannot be read (the key denies reading its values, or the value is
// not a list of names): the setup program cannot tell whether they would delete what it installs,
// so it stops with its own code and changes nothing, the value as it was.
TEST_F(Installer, PendingOperationsThatCannotBeReadStopSetup) {
    Folder plugins(L"Host Plugins Of Unreadable Operations");
    HostKeepsPluginsIn(plugins);
    for (const bool denied : {true, false}) {
        SCOPED_TRACE(denied ? "the key denies reading" : "not a list of names");
        DWORD code = 99;
        if (denied) {
            ASSERT_NO_FATAL_FAILURE(SetPendingOperations({L"\\??\\C:\\other.tmp", L""}));
            KeyRules unreadable(HKEY_LOCAL_MACHINE, kSessionManager,
                                AllBut(KEY_QUERY_VALUE).c_str());
            ASSERT_TRUE(unreadable);
            code = Install();
        } else {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key),
                      ERROR_SUCCESS);
            const BYTE bytes[] = {0x5c, 0, 0x3f, 0, 0x3f, 0};
            RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_BINARY, bytes,
                           sizeof(bytes));
            RegCloseKey(key);
            code = Install();
        }
        EXPECT_EQ(code, kPendingUnreadable);
        ExpectNothingOfOursRegistered();
        EXPECT_FALSE(Exists(OwnFolder()));
        if (denied) {
            EXPECT_EQ(PendingOperations(),
                      (std::vector<std::wstring>{L"\\??\\C:\\other.tmp", L""}));
        }
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations");
    }
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
}

} // namespace
