// One folder of its own: a /D= naming any other changes nothing, and the uninstaller runs only
// from there.

#include <gtest/gtest.h>

#include "tests/installer/kit/installation.h"

namespace {

using namespace installer_kit;
using installer_kit::Folder; // not the shell's interface of that name

// Folders a silent /D= may not name: any but its own, however it is spelled, also folders under
// Program Files, the host's plug-in directory and an earlier install's folder. The setup program
// exits with its own code before it writes anything.
TEST_F(Installer, ASilentInstallIntoAnyOtherFolderChangesNothing) {
    Folder plugins(L"Host Plugins Not A Place For Code");
    HostKeepsPluginsIn(plugins);
    ProgramFilesFolder hostUnderProgramFiles(ProgramFiles32() + L"\\Quibbel2 Plugins");
    wchar_t profile[MAX_PATH] = L"";
    ExpandEnvironmentStringsW(L"%USERPROFILE%", profile, MAX_PATH);
    const std::wstring x86 = ProgramFiles32();
    const std::wstring drive = x86.substr(0, 2); // "C:"
    std::wstring lower = ProgramFiles64();
    CharLowerW(lower.data());
    std::wstring upperPlugins = plugins.path();
    CharUpperW(upperPlugins.data());
    // A folder that a user made already: nothing is written into it either.
    const std::wstring made = drive + L"\\Zorvan Made By A User";
    CreateDirectoryW(made.c_str(), nullptr);
    const std::wstring refused[] = {
        drive + L"\\Zorvan Now Playing",                 // a folder at the drive's root
        std::wstring(profile) + L"\\Zorvan Now Playing", // under the user's profile
        plugins.path(),                                  // the host's plug-in directory, ...
        plugins.path() + L"\\",                          // ... spelled otherwise
        upperPlugins,
        plugins.path() + L"\\..\\" + plugins.path().substr(plugins.path().rfind(L'\\') + 1),
        L"\\\\?\\" + plugins.path(),
        hostUnderProgramFiles.path(), // the host's directory under Program Files
        hostUnderProgramFiles.file(L"Zorvan Now Playing"),
        x86 + L" Evil\\Zorvan Now Playing", // a folder that starts with the same letters
        x86 + L"\\..\\Zorvan Now Playing",  // out of it again
        x86 + L"\\Zorvan Now Playing\\..\\..\\Zorvan Now Playing",
        x86, // Program Files itself
        x86 + L"\\",
        ProgramFiles64(),
        ProgramFiles64() + L"\\Zorvan Now Playing", // new folders directly in Program Files
        x86 + L"\\Zorvan Elsewhere",
        x86 + L"\\Zorvan \u041f\u043b\u0430\u0433\u0438\u043d \u5742\u672c \u266a",
        lower + L"\\Zorvan Test\\",
        x86 + L"\\Other\\.\\..\\Zorvan Dots\\.",
        x86 + L"\\Vendor\\Zorvan Now Playing", // deeper than directly in Program Files
        x86 + L"\\Common Files",               // a folder there that exists, not ours
        ProgramFiles64() + L"\\Common Files",
        L"\\\\?\\" + drive + L"\\Zorvan Now Playing", // the long form of a root folder
        made,
    };
    for (const std::wstring& folder : refused) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, folder));
        EXPECT_EQ(Install(L"/D=" + folder), kNotOwnFolder);
        ExpectNothingOfOursRegistered();
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"DisplayName"), std::nullopt);
    }
    // A /D= that NSIS does not take (quoted as a whole, in small letters, or not last) names a
    // folder all the same. (A /D="..." NSIS takes, finds no folder, and drops before the setup
    // program sees it: that installs in its own folder, and nothing goes into the other.)
    const std::wstring other = x86 + L"\\Other";
    EXPECT_EQ(Install(L"/D=\"" + other + L"\""), kInstalled);
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
    EXPECT_FALSE(Exists(other));
    for (const std::wstring& arguments :
         {L"\"/D=" + other + L"\"", L"/d=" + other, L"\"/D=" + OwnFolder() + L"\" /NCRC"}) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, arguments));
        EXPECT_EQ(Install(arguments), kNotOwnFolder);
        ExpectNothingOfOursRegistered();
        EXPECT_FALSE(Exists(other));
        EXPECT_FALSE(Exists(OwnFolder()));
    }
    EXPECT_EQ(host_kit::NamesIn(made), std::vector<std::wstring>{});
    RemoveDirectoryW(made.c_str());
    EXPECT_FALSE(Exists(drive + L"\\Zorvan Now Playing"));
    EXPECT_FALSE(Exists(std::wstring(profile) + L"\\Zorvan Now Playing"));
    EXPECT_FALSE(Exists(x86 + L" Evil"));
    EXPECT_FALSE(Exists(OwnFolder()));
    EXPECT_FALSE(Exists(x86 + L"\\Zorvan Elsewhere"));
    EXPECT_FALSE(Exists(x86 + L"\\Zorvan Dots"));
    EXPECT_FALSE(Exists(ProgramFiles64() + L"\\Zorvan Now Playing"));
    EXPECT_FALSE(Exists(ProgramFiles64() + L"\\zorvan.dll"));
    EXPECT_FALSE(Exists(hostUnderProgramFiles.path()));
    EXPECT_EQ(host_kit::NamesIn(plugins.path()), std::vector<std::wstring>{});

    // Its own folder, as /D= names it: installed there.
    ASSERT_EQ(Install(L"/D=" + OwnFolder()), kInstalled);
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
}

// An earlier setup program installed into the host's plug-in directory, and its entry names that
// folder: a /D= of it is refused all the same, and the earlier copy stays registered.
TEST_F(Installer, AFolderAnEarlierEntryNamesIsNotTaken) {
    ProgramFilesFolder vendor(ProgramFiles32() + L"\\Quibbel Vendor");
    ProgramFilesFolder plugins(vendor.file(L"Plugins"));
    ASSERT_TRUE(CreateDirectoryW(vendor.path().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(plugins.path().c_str(), nullptr));
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    for (const std::wstring& folder : {plugins.path(), plugins.path() + L"\\", vendor.path()}) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, folder));
        EXPECT_EQ(Install(L"/D=" + folder), kNotOwnFolder);
        ExpectInstalledIn(plugins.path());
    }
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
}

// The uninstaller copied into another folder beside a DLL of the name it loads, or run with _?=
// naming another folder: it exits with its own code and loads nothing, and the installed copy
// stays as it is.
TEST_F(Installer, TheUninstallerRunsOnlyFromItsOwnFolder) {
    Folder plugins(L"Host Plugins Of A Stale Uninstaller");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    Folder temp(L"Zorvan Uninstaller Elsewhere");
    ProgramFilesFolder stale(ProgramFiles32() + L"\\Zorvan Stale Copy");
    for (const Folder* elsewhere :
         {static_cast<const Folder*>(&temp), static_cast<const Folder*>(&stale)}) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, elsewhere->path()));
        MarkerDll marker;
        ASSERT_TRUE(CreateDirectoryW(elsewhere->path().c_str(), nullptr));
        ASSERT_TRUE(CopyFileW((OwnFolder() + L"\\" + kUninstaller).c_str(),
                              elsewhere->file(kUninstaller).c_str(), FALSE));
        ASSERT_TRUE(MarkerDll::CopyTo(elsewhere->file(L"zorvan.dll")));
        EXPECT_EQ(Uninstall(elsewhere->path()), kNotOwnFolder);
        // The copy elsewhere, told to work on its own folder.
        EXPECT_EQ(host_kit::RunProgram(L"\"" + elsewhere->file(kUninstaller) + L"\" /S _?=" +
                                       OwnFolder()),
                  kNotOwnFolder);
        // The one in its own folder, told to work on the other.
        EXPECT_EQ(host_kit::RunProgram(L"\"" + OwnFolder() + L"\\" + kUninstaller + L"\" /S _?=" +
                                       elsewhere->path()),
                  kNotOwnFolder);
        EXPECT_EQ(marker.marks(), "");
        EXPECT_TRUE(Exists(elsewhere->file(L"zorvan.dll")));
        EXPECT_TRUE(Exists(elsewhere->file(kUninstaller)));
        ExpectInstalledIn(OwnFolder());
        ExpectStillInstalledAndAnswering();
    }
    UninstallFromOwnFolder();
}

} // namespace
