// The setup program and the uninstaller page by page, as a user runs them.

#include <gtest/gtest.h>

#include "tests/installer/kit/installation.h"
#include "tests/installer/kit/windows.h"

namespace {

using namespace installer_kit;
using installer_kit::Folder; // not the shell's interface of that name

// Cancel on the page, and Yes when asked whether to quit: the setup program ends as cancelled by
// the user.
void CancelAt(SetupWindows& setup, HWND page) {
    SetupWindows::Click(page, IDCANCEL);
    HWND quit = setup.WaitFor(L"Are you sure you want to quit");
    ASSERT_NE(quit, nullptr);
    SetupWindows::Click(quit, IDYES);
    EXPECT_EQ(setup.ExitCode(), 1u); // cancelled by the user
}

// The first page, the folder page: what it says about the plug-in, the host and the folder it
// offers.
void ExpectFolderPage(const std::wstring& says, const std::wstring& folder) {
    SetupWindows setup(Environment(L"ZORVAN_SETUP"));
    ASSERT_TRUE(setup.started());
    ASSERT_NE(setup.WaitFor(L"This installs Zorvan Now Playing 1.5"), nullptr);
    HWND page = setup.WaitFor(says);
    ASSERT_NE(page, nullptr) << "the folder page does not say " << host_kit::Narrow(CP_UTF8, says);
    EXPECT_NE(ShownText(page).find(folder), std::wstring::npos)
        << host_kit::Narrow(CP_UTF8, ShownText(page));
    ASSERT_NO_FATAL_FAILURE(CancelAt(setup, page));
    ExpectNothingOfOursRegistered();
}

// The same uninstall as a user runs it, page by page: its last page says what is left to do.
TEST_F(Installer, AnUninstallWhileTheHostHasThePluginLoadedSaysSoOnItsLastPage) {
    Folder plugins(L"Host Plugins Uninstalled By Hand");
    HMODULE loaded = nullptr;
    ASSERT_NO_FATAL_FAILURE(InstallForAHostThatLoadsIt(plugins, loaded));
    const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
    ClickedThrough run;
    ClickThrough(OwnFolder() + L"\\" + kUninstaller, L"_?=" + OwnFolder(),
                 L"will be uninstalled from the following folder",
                 L"Zorvan Now Playing is uninstalled", run);
    FreeLibrary(loaded);
    if (HasFatalFailure()) return;
    const std::wstring& shown = run.shown;
    EXPECT_NE(shown.find(L"The chat host still has " + dll +
                         L" loaded, so that file is deleted when Windows restarts."),
              std::wstring::npos)
        << host_kit::Narrow(CP_UTF8, shown);
    EXPECT_NE(shown.find(L"Your custom announce text (zvcustom.txt) stays in the chat host's "
                         L"plug-in directory."),
              std::wstring::npos);
    EXPECT_EQ(run.code, kRemovedAtRestart);
    ExpectNothingOfOursRegistered();
    DoWhatTheRestartDoes();
}

TEST_F(Installer, TheFolderPageOffersProgramFilesAndNamesWhereTheTemplateStays) {
    host_key::Remove();
    ExpectFolderPage(L"The chat host was not found", OwnFolder());
    Folder plugins(L"Host Plugins Shown");
    CreateDirectoryW(plugins.path().c_str(), nullptr);
    host_key::SetPluginDir(plugins.path());
    ExpectFolderPage(L"stays where the chat host keeps its plug-ins, in " + plugins.path(),
                     OwnFolder());
    // The directory is named as the host's key names it and never opened (users can change it:
    // a link to a share would have the elevated setup program log on there): also when it is
    // gone or a link to nothing.
    host_key::SetPluginDir(plugins.file(L"gone"));
    ExpectFolderPage(L"stays where the chat host keeps its plug-ins, in " + plugins.file(L"gone"),
                     OwnFolder());
    const std::wstring dangling = plugins.file(L"dangling");
    MakeLink(dangling, plugins.file(L"nothing"));
    host_key::SetPluginDir(dangling);
    ExpectFolderPage(L"stays where the chat host keeps its plug-ins, in " + dangling, OwnFolder());
    EXPECT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
    RemoveLink(dangling);
}

// The folder page offers no other folder: its folder box is read-only, Browse is disabled, and
// should another folder get into the box all the same, Install is disabled until its own is back.
TEST_F(Installer, TheFolderPageOffersNoOtherFolder) {
    host_key::Remove();
    SetupWindows setup(Environment(L"ZORVAN_SETUP"));
    ASSERT_TRUE(setup.started());
    HWND page =
        setup.WaitFor(L"It goes into its own folder below, which only administrators can change");
    ASSERT_NE(page, nullptr);
    HWND folder = ControlOf(page, 1019); // the folder's edit box
    HWND browse = ControlOf(page, 1001);
    HWND install = GetDlgItem(page, IDOK);
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(browse, nullptr);
    ASSERT_NE(install, nullptr);
    EXPECT_TRUE(BecomesEnabled(install, true));
    EXPECT_NE(GetWindowLongW(folder, GWL_STYLE) & ES_READONLY, 0);
    EXPECT_FALSE(IsWindowEnabled(browse));
    const std::wstring x86 = ProgramFiles32();
    const struct {
        std::wstring typed;
        bool goesOn;
    } cases[] = {
        {x86.substr(0, 2) + L"\\Zorvan Now Playing", false},
        {x86 + L"\\Zorvan Elsewhere", false},
        {x86 + L" Evil\\Zorvan Now Playing", false},
        {ProgramFiles64() + L"\\Zorvan Now Playing", false},
        {x86 + L"\\..\\Zorvan Now Playing", false},
        {x86, false},
        {OwnFolder(), true},
        {x86 + L"\\Vendor\\Zorvan", false},
        {x86 + L"\\Common Files", false},
    };
    for (const auto& folderCase : cases) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, folderCase.typed));
        DWORD_PTR got = 0;
        SendMessageTimeoutW(folder, WM_SETTEXT, 0,
                            reinterpret_cast<LPARAM>(folderCase.typed.c_str()), SMTO_ABORTIFHUNG,
                            5000, &got);
        EXPECT_TRUE(BecomesEnabled(install, folderCase.goesOn));
    }
    ASSERT_NO_FATAL_FAILURE(CancelAt(setup, page));
    ExpectNothingOfOursRegistered();
    EXPECT_FALSE(Exists(OwnFolder()));
}

TEST_F(Installer, APluginInUseIsReplacedOnRetryOnceTheHostLetsItGo) {
    Folder plugins(L"Host Plugins Retry");
    HMODULE loaded = nullptr;
    ASSERT_NO_FATAL_FAILURE(InstallForAHostThatLoadsIt(plugins, loaded));

    SetupWindows setup(Environment(L"ZORVAN_SETUP"));
    ASSERT_TRUE(setup.started());
    HWND folder = setup.WaitFor(L"It goes into its own folder below");
    ASSERT_NE(folder, nullptr);
    SetupWindows::Click(folder, IDOK); // Install
    HWND inUse = setup.WaitFor(L"is in use, most likely by the chat host");
    ASSERT_NE(inUse, nullptr);
    // The host closes; Retry.
    FreeLibrary(loaded);
    SetupWindows::Click(inUse, IDRETRY);
    // The last page, once the install is done, lists one command or tag to a line. Its header is
    // set only when the install is done: the page is read as it shows once it says so, never
    // while it is being filled in.
    std::wstring shown;
    HWND finish = setup.WaitFor(L"Zorvan Now Playing 1.5 is installed\n", &shown);
    ASSERT_NE(finish, nullptr);
    EXPECT_NE(shown.find(L"Installed in " + OwnFolder() + L" and registered."), std::wstring::npos)
        << host_kit::Narrow(CP_UTF8, shown);
    SetupWindows::Click(finish, IDOK); // Close
    EXPECT_EQ(setup.ExitCode(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    const Answers answers = AskThePlugin();
    EXPECT_EQ(answers.song, L"Some Artist - Some Song");
    // Exactly the commands and tags that the host lists from the plug-in, in the host's order.
    EXPECT_EQ(ListedItems(shown), answers.listed) << host_kit::Narrow(CP_UTF8, shown);
    UninstallFromOwnFolder();
}

} // namespace
