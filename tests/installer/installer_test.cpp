// The setup program and its uninstaller as an administrator runs them (silently), and the
// plug-in they leave as the chat host then finds it. Run in a Wine prefix of their own:
//
//   ZORVAN_SETUP=...\zorvan-nowplaying-1.5-setup.exe
//   ZORVAN_DAMAGED_SETUP=...\setup.exe whose zorvan.dll is damaged
//   ZORVAN_PREVIOUS_SETUP=...\setup.exe whose zorvan.dll works but has other bytes
//   ZORVAN_RELEASE_DLL=...\zorvan.dll that ZORVAN_SETUP installs
//   ZORVAN_FULL_DRIVE=X: a drive with less room than zorvan.dll needs (optional)
//   ZORVAN_SIGNED_SETUP=...\setup.exe signed with a test certificate
//   ZORVAN_SIGNED_COPIES=...\folder for the files it installs, whose signatures are verified
//   zorvan_installer_tests.exe

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/host_kit/automation.h"
#include "tools/host_kit/files.h"
#include "tools/host_kit/host_key.h"
#include "tools/host_kit/message_boxes.h"
#include "tools/host_kit/player_process.h"
#include "tools/host_kit/processes.h"
#include "tools/host_kit/text.h"
#include "zorvansong.h"

namespace {

using host_kit::Arg;
using host_kit::CallByName;
using host_kit::UniqueBstr;
namespace host_key = host_kit::host_key;

constexpr wchar_t kEntryKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorvan Now Playing";
constexpr wchar_t kUninstaller[] = L"Uninstall Zorvan Now Playing.exe";
constexpr wchar_t kSong[] = L"Some Artist - [Some Album #03] Some Song     [Zorvan2000]";

std::wstring Environment(const wchar_t* name) {
    wchar_t value[4096] = L"";
    GetEnvironmentVariableW(name, value, 4096);
    return value;
}

// The setup program silently, with more arguments; its exit code.
DWORD RunSetup(const std::wstring& setup, const std::wstring& arguments = L"") {
    return host_kit::RunProgram(L"\"" + setup + L"\" /S" +
                                (arguments.empty() ? L"" : L" " + arguments));
}
DWORD Install(const std::wstring& arguments = L"") {
    return RunSetup(Environment(L"ZORVAN_SETUP"), arguments);
}

// The uninstaller in place, so that it is waited for.
DWORD Uninstall(const std::wstring& folder) {
    return host_kit::RunProgram(L"\"" + folder + L"\\" + kUninstaller + L"\" /S _?=" + folder);
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::wstring> ReadString(HKEY root, const std::wstring& key, const wchar_t* name) {
    wchar_t value[4096] = L"";
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

std::optional<DWORD> ReadNumber(const std::wstring& key, const wchar_t* name) {
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// The entries of the installed programs that are ours.
int OurEntries() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return 0;
    int count = 0;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const auto display = ReadString(
            HKEY_LOCAL_MACHINE,
            std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + name,
            L"DisplayName");
        if (display && display->rfind(L"Zorvan Now Playing", 0) == 0) ++count;
    }
    RegCloseKey(key);
    return count;
}

// Where COM loads the plug-in from, or nothing when it is not registered.
std::optional<std::wstring> RegisteredDll() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(host_kit::kProgId, &clsid))) return std::nullopt;
    wchar_t text[64];
    StringFromGUID2(clsid, text, 64);
    return ReadString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + text + L"\\InprocServer32",
                      nullptr);
}

struct Answers {
    HRESULT created = E_FAIL;
    std::wstring song, announced;
    std::vector<std::wstring> messages; // the message boxes it showed, dismissed
    // The commands ("/xzvs", without the argument hint) and then the tags, as the host lists them.
    std::vector<std::wstring> listed;
};

// The plug-in created by its ProgID, as the host creates it, on a thread of its own; the DLL is
// let go again before this returns.
Answers AskThePlugin() {
    Answers answers;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            host_kit::MessageBoxWatch watch;
            host_kit::ComPtr<_zorvan> plugin;
            answers.created = host_kit::CreatePlugin(IID__zorvan, plugin);
            if (plugin) {
                CallByName(plugin.get(), L"Initialize",
                           {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
                UniqueBstr name;
                long commands = 0, tags = 0;
                CallByName(plugin.get(), L"GetPublishInfo",
                           {Arg::StringRef(name), Arg::LongRef(commands), Arg::LongRef(tags)});
                for (long i = 1; i <= commands; ++i) {
                    UniqueBstr description, value, help;
                    CallByName(plugin.get(), L"GetPublishCommandInfo",
                               {Arg::Long(i), Arg::StringRef(description), Arg::StringRef(value),
                                Arg::StringRef(help)});
                    const std::wstring published = value.str();
                    answers.listed.push_back(L"/" + published.substr(0, published.find(L' ')));
                }
                for (long i = 1; i <= tags; ++i) {
                    UniqueBstr description, value;
                    CallByName(plugin.get(), L"GetPublishTagInfo",
                               {Arg::Long(i), Arg::StringRef(description), Arg::StringRef(value)});
                    answers.listed.push_back(value.str());
                }
                for (auto [word, out] : {std::pair{L"/xzvs", &answers.song},
                                         std::pair{L"/xzvc", &answers.announced}}) {
                    UniqueBstr reply;
                    CallByName(plugin.get(), L"ParseCommand",
                               {Arg::String(word), Arg::String(L""), Arg::Object(nullptr),
                                Arg::StringRef(reply)});
                    *out = reply.str();
                }
            }
            answers.messages = watch.texts();
        }
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
    }).join();
    return answers;
}

// A folder of the test's own under the temp folder, gone afterwards with what is left in it.
class Folder {
public:
    explicit Folder(const std::wstring& name) {
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + name;
    }
    ~Folder() {
        for (const std::wstring& name : host_kit::NamesIn(path_)) {
            SetFileAttributesW((path_ + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((path_ + L"\\" + name).c_str());
        }
        RemoveDirectoryW(path_.c_str());
    }
    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

std::string ReadFileBytes(const std::wstring& path) {
    return host_kit::ReadBytes(path).value_or("(no file)");
}

std::wstring ProgramFiles32() {
    wchar_t path[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, 0, path);
    return path;
}

void ExpectInstalledIn(const std::wstring& folder) {
    EXPECT_TRUE(Exists(folder + L"\\zorvan.dll"));
    EXPECT_TRUE(Exists(folder + L"\\" + kUninstaller));
    EXPECT_EQ(RegisteredDll(), folder + L"\\zorvan.dll");
    EXPECT_EQ(OurEntries(), 1);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"InstallLocation"), folder);
}

void ExpectNothingOfOursRegistered() {
    EXPECT_EQ(RegisteredDll(), std::nullopt);
    EXPECT_EQ(OurEntries(), 0);
}

// --- the setup program's windows, as a user sees and clicks them -----------------------------

struct WindowSearch {
    DWORD process;
    std::vector<HWND> found;
};

BOOL CALLBACK AddIfOfProcess(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && IsWindowVisible(window)) search->found.push_back(window);
    return TRUE;
}

// The visible top-level windows of a process.
std::vector<HWND> WindowsOf(DWORD process) {
    WindowSearch search{process, {}};
    EnumWindows(AddIfOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring TextOf(HWND window) {
    wchar_t text[4096] = L"";
    DWORD_PTR got = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        5000, &got);
    return text;
}

BOOL CALLBACK AddTextIfVisible(HWND child, LPARAM param) {
    if (IsWindowVisible(child)) *reinterpret_cast<std::wstring*>(param) += L"\n" + TextOf(child);
    return TRUE;
}

// Every text a window shows: its own and those of its visible controls.
std::wstring ShownText(HWND top) {
    std::wstring all = TextOf(top);
    EnumChildWindows(top, AddTextIfVisible, reinterpret_cast<LPARAM>(&all));
    return all;
}

// The lines of a page's text that are indented as the items of a list, without the indent.
std::vector<std::wstring> ListedItems(const std::wstring& shown) {
    std::vector<std::wstring> items;
    for (std::size_t start = 0; start < shown.size();) {
        const std::size_t end = std::min(shown.find(L'\n', start), shown.size());
        std::wstring line = shown.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.starts_with(L"      ")) items.push_back(line.substr(line.find_first_not_of(L' ')));
        start = end + 1;
    }
    return items;
}

// The setup program as a user runs it, with its windows to read and click.
class SetupWindows {
public:
    explicit SetupWindows(const std::wstring& setup, const std::wstring& arguments = L"") {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        std::wstring line = L"\"" + setup + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            process_.reset(info.hProcess);
            CloseHandle(info.hThread);
            id_ = info.dwProcessId;
        }
    }
    ~SetupWindows() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.get(), 99);
    }
    bool started() const { return static_cast<bool>(process_); }

    // The window that shows text, once it does (within a minute); nullptr otherwise.
    HWND WaitFor(const std::wstring& text) {
        for (int i = 0; i < 600; ++i) {
            for (HWND window : WindowsOf(id_))
                if (ShownText(window).find(text) != std::wstring::npos) return window;
            Sleep(100);
        }
        return nullptr;
    }
    static void Click(HWND window, int button) {
        PostMessageW(GetDlgItem(window, button), BM_CLICK, 0, 0);
    }
    DWORD ExitCode() {
        WaitForSingleObject(process_.get(), 60000);
        DWORD code = 99;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    zorvan_win32::UniqueHandle process_;
    DWORD id_ = 0;
};

// Welcome page, then the folder page: what it says about the host and the folder it offers.
void ExpectFolderPage(const std::wstring& says, const std::wstring& folder) {
    SetupWindows setup(Environment(L"ZORVAN_SETUP"));
    ASSERT_TRUE(setup.started());
    HWND welcome = setup.WaitFor(L"This installs Zorvan Now Playing 1.5");
    ASSERT_NE(welcome, nullptr);
    SetupWindows::Click(welcome, IDOK); // Next
    HWND page = setup.WaitFor(says);
    ASSERT_NE(page, nullptr) << "the folder page does not say " << host_kit::Narrow(CP_UTF8, says);
    EXPECT_NE(ShownText(page).find(folder), std::wstring::npos)
        << host_kit::Narrow(CP_UTF8, ShownText(page));
    SetupWindows::Click(page, IDCANCEL);
    HWND quit = setup.WaitFor(L"Are you sure you want to quit");
    ASSERT_NE(quit, nullptr);
    SetupWindows::Click(quit, IDYES);
    EXPECT_EQ(setup.ExitCode(), 1u); // cancelled by the user
    ExpectNothingOfOursRegistered();
}

// The setup program's exit codes, as the README lists them.
constexpr DWORD kInstalled = 0;
constexpr DWORD kInUse = 3;
constexpr DWORD kNotRegistered = 4;
constexpr DWORD kNotWritten = 5;
constexpr DWORD kRemovedAtRestart = 6;

std::wstring OwnFolder() { return ProgramFiles32() + L"\\Zorvan Now Playing"; }

// Another program that has a file open: with share, what it lets others do meanwhile.
class HeldOpen {
public:
    HeldOpen(const std::wstring& path, DWORD share)
        : handle_(
              CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    explicit operator bool() const { return static_cast<bool>(handle_); }

private:
    zorvan_win32::UniqueHandle handle_;
};

// An uninstaller run in place (_?=), so that it is waited for, cannot delete itself, which the one
// the entry names does: the test does it, and removes the folder of our own.
void RemoveWhatAnUninstallInPlaceLeaves() {
    DeleteFileW((OwnFolder() + L"\\" + kUninstaller).c_str());
    RemoveDirectoryW(OwnFolder().c_str());
}
// The uninstall of the copy in the folder of our own, run in place.
void UninstallFromOwnFolder() {
    ASSERT_EQ(Uninstall(OwnFolder()), kInstalled);
    ExpectNothingOfOursRegistered();
    RemoveWhatAnUninstallInPlaceLeaves();
}

// The temporary folder that the programs this test starts are given, while this lives.
class TemporaryFolderOfChildren {
public:
    explicit TemporaryFolderOfChildren(const std::wstring& folder)
        : temp_(Environment(L"TEMP")), tmp_(Environment(L"TMP")) {
        SetEnvironmentVariableW(L"TEMP", folder.c_str());
        SetEnvironmentVariableW(L"TMP", folder.c_str());
    }
    ~TemporaryFolderOfChildren() {
        SetEnvironmentVariableW(L"TEMP", temp_.c_str());
        SetEnvironmentVariableW(L"TMP", tmp_.c_str());
    }

private:
    std::wstring temp_, tmp_;
};

class Installer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Exists(Environment(L"ZORVAN_SETUP"))) << "ZORVAN_SETUP names no setup program";
        ExpectNothingOfOursRegistered();
    }
    void TearDown() override { host_key::Remove(); }

    // The host keeps its plug-ins in plugins, and the player plays a song.
    void HostKeepsPluginsIn(const Folder& plugins) {
        CreateDirectoryW(plugins.path().c_str(), nullptr);
        host_key::SetPluginDir(plugins.path());
        ASSERT_TRUE(player_.Play(kSong));
    }

    // An earlier plug-in, installed in the folder of our own for a host with a template; the
    // bytes of its zorvan.dll.
    void InstallThePreviousPlugin(const Folder& plugins, std::string& dll) {
        const std::wstring previous = Environment(L"ZORVAN_PREVIOUS_SETUP");
        ASSERT_TRUE(Exists(previous)) << "ZORVAN_PREVIOUS_SETUP names no setup program";
        HostKeepsPluginsIn(plugins);
        host_kit::WriteBytes(plugins.file(L"zvcustom.txt"), "Kept: %Title\r\n");
        ASSERT_EQ(RunSetup(previous), kInstalled);
        dll = ReadFileBytes(OwnFolder() + L"\\zorvan.dll");
        ASSERT_FALSE(dll == ReadFileBytes(Environment(L"ZORVAN_RELEASE_DLL")))
            << "the earlier plug-in has the same bytes as this one";
    }
    // That plug-in, registered, answering and byte for byte as it was installed.
    void ExpectThePreviousPluginWorking(const std::string& dll) {
        ExpectInstalledIn(OwnFolder());
        EXPECT_TRUE(ReadFileBytes(OwnFolder() + L"\\zorvan.dll") == dll)
            << "the previous zorvan.dll is not back";
        const Answers answers = AskThePlugin();
        EXPECT_EQ(answers.created, S_OK);
        EXPECT_EQ(answers.announced, L"Kept: Some Song\r\n");
    }

    host_kit::PlayerProcess player_;
};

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
    Answers answers = AskThePlugin();
    EXPECT_EQ(answers.created, S_OK);
    EXPECT_EQ(answers.song, L"Some Artist - Some Song");
    EXPECT_EQ(answers.announced, L"Mine: Some Song\r\n");
    EXPECT_TRUE(answers.messages.empty());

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

// An earlier setup program put the plug-in into the host's plug-in directory (as /D= still can):
// the upgrade moves it to Program Files, deleting the old files without loading them.
TEST_F(Installer, AnUpgradeMovesACopyOutOfTheHostsDirectory) {
    Folder plugins(L"Host Plugins Of An Earlier Setup");
    HostKeepsPluginsIn(plugins);
    host_kit::WriteBytes(plugins.file(L"zvcustom.txt"), "Old: %Title\r\n");
    ASSERT_EQ(Install(L"/D=" + plugins.path()), kInstalled);
    ExpectInstalledIn(plugins.path());

    // While the host has the old copy loaded, nothing moves.
    {
        HMODULE loaded = LoadLibraryW(plugins.file(L"zorvan.dll").c_str());
        ASSERT_NE(loaded, nullptr);
        const DWORD code = Install();
        FreeLibrary(loaded);
        EXPECT_EQ(code, kInUse);
        ExpectInstalledIn(plugins.path());
        EXPECT_FALSE(Exists(OwnFolder() + L"\\zorvan.dll"));
    }

    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(host_kit::NamesIn(plugins.path()), std::vector<std::wstring>{L"zvcustom.txt"});
    EXPECT_EQ(ReadFileBytes(plugins.file(L"zvcustom.txt")), "Old: %Title\r\n");
    const Answers answers = AskThePlugin();
    EXPECT_EQ(answers.created, S_OK);
    EXPECT_EQ(answers.announced, L"Old: Some Song\r\n");

    ASSERT_EQ(Uninstall(OwnFolder()), kInstalled);
    ExpectNothingOfOursRegistered();
    EXPECT_EQ(host_kit::NamesIn(plugins.path()), std::vector<std::wstring>{L"zvcustom.txt"});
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

    // The uninstall the installed programs start; it runs on from a copy of itself, so the
    // test waits until its work is done.
    const std::optional<std::wstring> quiet =
        ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"QuietUninstallString");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(host_kit::RunProgram(*quiet), kInstalled);
    for (int i = 0; i < 600 && Exists(OwnFolder()); ++i) Sleep(100);
    ExpectNothingOfOursRegistered();
    EXPECT_FALSE(Exists(OwnFolder())) << "its own folder stays";
}

TEST_F(Installer, IntoAChosenFolderWithBlanksAndOtherScripts) {
    host_key::Remove();
    Folder chosen(L"Zorvan \u041f\u043b\u0430\u0433\u0438\u043d \u5742\u672c \u266a");
    ASSERT_TRUE(player_.Play(kSong));
    ASSERT_EQ(Install(L"/D=" + chosen.path()), kInstalled);
    ExpectInstalledIn(chosen.path());
    const Answers answers = AskThePlugin();
    EXPECT_EQ(answers.created, S_OK);
    EXPECT_EQ(answers.song, L"Some Artist - Some Song");
    ASSERT_EQ(Uninstall(chosen.path()), kInstalled);
    ExpectNothingOfOursRegistered();
    EXPECT_FALSE(Exists(chosen.file(L"zorvan.dll")));
}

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

TEST_F(Installer, APluginTheHostHasLoadedIsLeftWorking) {
    Folder plugins(L"Host Plugins In Use");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);

    // The host has the DLL loaded while the setup program runs again.
    HMODULE loaded = LoadLibraryW((OwnFolder() + L"\\zorvan.dll").c_str());
    ASSERT_NE(loaded, nullptr);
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

// A folder chosen on a drive with less room than the plug-in needs (ZORVAN_FULL_DRIVE, a small
// drive the test command maps where it may mount one): the install stops with its own exit code,
// leaves nothing on that drive, and the copy installed before stays registered and answering.
TEST_F(Installer, AFullDriveLeavesThePreviousPluginWorking) {
    const std::wstring drive = Environment(L"ZORVAN_FULL_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "no small drive is mapped: mounting one needs root";
    Folder plugins(L"Host Plugins Of A Full Disk");
    std::string before;
    ASSERT_NO_FATAL_FAILURE(InstallThePreviousPlugin(plugins, before));

    const std::wstring chosen = drive + L"\\Zorvan Now Playing";
    EXPECT_EQ(Install(L"/D=" + chosen), kNotWritten);
    EXPECT_FALSE(Exists(chosen)) << "the full drive keeps a folder of the failed install";
    ExpectThePreviousPluginWorking(before);

    // The setup program's own temporary folder on that drive: the DLL it unpacks there, before
    // anything installed is touched, does not fit.
    {
        TemporaryFolderOfChildren temp(drive + L"\\");
        EXPECT_EQ(Install(), kNotWritten);
    }
    ExpectThePreviousPluginWorking(before);
    EXPECT_EQ(host_kit::NamesIn(drive), std::vector<std::wstring>{});

    UninstallFromOwnFolder();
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
    const Answers answers = AskThePlugin();
    EXPECT_EQ(answers.created, S_OK);
    EXPECT_EQ(answers.song, L"Some Artist - Some Song");
    EXPECT_EQ(answers.announced, L"Signed: Some Song\r\n");
    EXPECT_TRUE(answers.messages.empty());

    CreateDirectoryW(copies.c_str(), nullptr);
    for (const std::wstring& name : {std::wstring(L"zorvan.dll"), std::wstring(kUninstaller)})
        EXPECT_TRUE(
            CopyFileW((OwnFolder() + L"\\" + name).c_str(), (copies + L"\\" + name).c_str(), FALSE))
            << host_kit::Narrow(CP_UTF8, name);
    UninstallFromOwnFolder();
}

// The files Windows is to delete at its next start, as the uninstaller scheduled them.
std::wstring PendingDeletes() {
    wchar_t data[16384] = L"";
    DWORD size = sizeof(data) - sizeof(wchar_t);
    RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                 L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, data, &size);
    std::wstring all(data, size / sizeof(wchar_t));
    std::replace(all.begin(), all.end(), L'\0', L'\n');
    return all;
}

// What Windows does at its next start after an uninstall that found the DLL in use: the
// scheduled delete, and then what the uninstall in place left.
void DoWhatTheRestartDoes() {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                       L"PendingFileRenameOperations");
    DeleteFileW((OwnFolder() + L"\\zorvan.dll").c_str());
    RemoveWhatAnUninstallInPlaceLeaves();
}

TEST_F(Installer, AnUninstallWhileTheHostHasThePluginLoadedFinishesAtTheNextRestart) {
    Folder plugins(L"Host Plugins Uninstalled In Use");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
    HMODULE loaded = LoadLibraryW(dll.c_str());
    ASSERT_NE(loaded, nullptr);
    const DWORD code = Uninstall(OwnFolder());
    const std::wstring pending = PendingDeletes();
    FreeLibrary(loaded);
    EXPECT_EQ(code, kRemovedAtRestart);
    ExpectNothingOfOursRegistered();
    EXPECT_NE(pending.find(dll), std::wstring::npos) << host_kit::Narrow(CP_UTF8, pending);
    DoWhatTheRestartDoes();
}

// The same uninstall as a user runs it, page by page: its last page says what is left to do.
TEST_F(Installer, AnUninstallWhileTheHostHasThePluginLoadedSaysSoOnItsLastPage) {
    Folder plugins(L"Host Plugins Uninstalled By Hand");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
    HMODULE loaded = LoadLibraryW(dll.c_str());
    ASSERT_NE(loaded, nullptr);
    DWORD code = 99;
    std::wstring shown;
    {
        SetupWindows uninstaller(OwnFolder() + L"\\" + kUninstaller, L"_?=" + OwnFolder());
        ASSERT_TRUE(uninstaller.started());
        HWND confirm = uninstaller.WaitFor(L"will be uninstalled from the following folder");
        ASSERT_NE(confirm, nullptr);
        SetupWindows::Click(confirm, IDOK); // Uninstall
        HWND finish = uninstaller.WaitFor(L"Zorvan Now Playing is uninstalled");
        ASSERT_NE(finish, nullptr);
        shown = ShownText(finish);
        SetupWindows::Click(finish, IDOK); // Finish
        code = uninstaller.ExitCode();
    }
    FreeLibrary(loaded);
    EXPECT_NE(shown.find(L"The chat host still has " + dll +
                         L" loaded, so that file is deleted when Windows restarts."),
              std::wstring::npos)
        << host_kit::Narrow(CP_UTF8, shown);
    EXPECT_NE(shown.find(L"Your custom announce text (zvcustom.txt) stays in the chat host's "
                         L"plug-in directory."),
              std::wstring::npos);
    EXPECT_EQ(code, kRemovedAtRestart);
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
    // A key that names no existing directory is no host.
    host_key::SetPluginDir(plugins.file(L"gone"));
    ExpectFolderPage(L"The chat host was not found", OwnFolder());
}

TEST_F(Installer, APluginInUseIsReplacedOnRetryOnceTheHostLetsItGo) {
    Folder plugins(L"Host Plugins Retry");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    HMODULE loaded = LoadLibraryW((OwnFolder() + L"\\zorvan.dll").c_str());
    ASSERT_NE(loaded, nullptr);

    SetupWindows setup(Environment(L"ZORVAN_SETUP"));
    ASSERT_TRUE(setup.started());
    HWND welcome = setup.WaitFor(L"This installs Zorvan Now Playing 1.5");
    ASSERT_NE(welcome, nullptr);
    SetupWindows::Click(welcome, IDOK);
    HWND folder = setup.WaitFor(L"Setup installs Zorvan Now Playing in the folder below");
    ASSERT_NE(folder, nullptr);
    SetupWindows::Click(folder, IDOK); // Install
    HWND inUse = setup.WaitFor(L"is in use, most likely by the chat host");
    ASSERT_NE(inUse, nullptr);
    // The host closes; Retry.
    FreeLibrary(loaded);
    SetupWindows::Click(inUse, IDRETRY);
    // The finish page follows the progress page by itself, one command or tag to a line.
    HWND finish = setup.WaitFor(L"is installed in");
    ASSERT_NE(finish, nullptr);
    const std::wstring shown = ShownText(finish);
    SetupWindows::Click(finish, IDOK); // Finish
    EXPECT_EQ(setup.ExitCode(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    const Answers answers = AskThePlugin();
    EXPECT_EQ(answers.song, L"Some Artist - Some Song");
    // Exactly the commands and tags that the host lists from the plug-in, in the host's order.
    EXPECT_EQ(ListedItems(shown), answers.listed) << host_kit::Narrow(CP_UTF8, shown);
    UninstallFromOwnFolder();
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
