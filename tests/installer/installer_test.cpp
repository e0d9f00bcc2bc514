// The setup program and its uninstaller as an administrator runs them (silently), and the
// plug-in they leave as the chat host then finds it. Run in a Wine prefix of their own:
//
//   ZORVAN_SETUP=...\zorvan-nowplaying-1.5-setup.exe
//   ZORVAN_DAMAGED_SETUP=...\setup.exe whose zorvan.dll is damaged
//   ZORVAN_DAMAGED_DLL=...\that damaged zorvan.dll
//   ZORVAN_PREVIOUS_SETUP=...\setup.exe whose zorvan.dll works but has other bytes
//   ZORVAN_RELEASE_DLL=...\zorvan.dll that ZORVAN_SETUP installs
//   ZORVAN_FULL_DRIVE=X: a drive with less room than zorvan.dll needs (optional)
//   ZORVAN_FULL_FOLDER=...\a folder under Program Files on that drive (optional)
//   ZORVAN_SIGNED_SETUP=...\setup.exe signed with a test certificate
//   ZORVAN_SIGNED_COPIES=...\folder for the files it installs, whose signatures are verified
//   zorvan_installer_tests.exe

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <sddl.h>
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
            zorvan_win32::ComPtr<_zorvan> plugin;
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

protected:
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

// Installed in folder: our two files and no other (none that an install moved aside or unpacked
// under a name of its own; the host's directory keeps its template), registered, one entry.
void ExpectInstalledIn(const std::wstring& folder) {
    std::vector<std::wstring> names = host_kit::NamesIn(folder);
    names.erase(std::remove(names.begin(), names.end(), L"zvcustom.txt"), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{kUninstaller, L"zorvan.dll"}));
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

// The lines of a list view of another process (the details list of a setup program's page), read
// through memory of that process.
std::wstring ListLines(HWND list) {
    DWORD process = 0;
    GetWindowThreadProcessId(list, &process);
    zorvan_win32::UniqueHandle owner(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process));
    if (!owner) return L"";
    constexpr SIZE_T kChars = 1024;
    void* remote = VirtualAllocEx(owner.get(), nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t),
                                  MEM_COMMIT, PAGE_READWRITE);
    if (remote == nullptr) return L"";
    std::wstring lines;
    const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.cchTextMax = kChars;
        item.pszText = reinterpret_cast<wchar_t*>(static_cast<BYTE*>(remote) + sizeof(LVITEMW));
        std::vector<wchar_t> text(kChars, L'\0');
        SIZE_T moved = 0;
        if (!WriteProcessMemory(owner.get(), remote, &item, sizeof(item), &moved)) break;
        SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(remote));
        if (!ReadProcessMemory(owner.get(), item.pszText, text.data(), kChars * sizeof(wchar_t),
                               &moved))
            break;
        text.back() = L'\0';
        lines += L"\n" + std::wstring(text.data());
    }
    VirtualFreeEx(owner.get(), remote, 0, MEM_RELEASE);
    return lines;
}

BOOL CALLBACK AddTextIfVisible(HWND child, LPARAM param) {
    if (!IsWindowVisible(child)) return TRUE;
    wchar_t kind[64] = L"";
    GetClassNameW(child, kind, 64);
    *reinterpret_cast<std::wstring*>(param) +=
        L"\n" + (std::wstring(kind) == WC_LISTVIEWW ? ListLines(child) : TextOf(child));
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
constexpr DWORD kNotUnderProgramFiles = 7;
constexpr DWORD kNotRestored = 8;
constexpr DWORD kRestartFirst = 9;

std::wstring OwnFolder() { return ProgramFiles32() + L"\\Zorvan Now Playing"; }

std::wstring ProgramFiles64() {
    wchar_t path[MAX_PATH] = L"";
    ExpandEnvironmentStringsW(L"%ProgramW6432%", path, MAX_PATH);
    return path;
}

// A folder under Program Files that a test installs into, gone afterwards with what is left.
class ProgramFilesFolder : public Folder {
public:
    explicit ProgramFilesFolder(const std::wstring& path) : Folder(L"") { path_ = path; }
};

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

// What an earlier setup program left that installed into the host's plug-in directory: its
// zorvan.dll there, registered by regsvr32, its uninstaller and its entry naming that folder.
void InstallAnEarlierCopyIn(const Folder& plugins) {
    ASSERT_TRUE(CopyFileW(Environment(L"ZORVAN_RELEASE_DLL").c_str(),
                          plugins.file(L"zorvan.dll").c_str(), FALSE));
    ASSERT_TRUE(host_kit::WriteBytes(plugins.file(kUninstaller), "an earlier uninstaller"));
    ASSERT_EQ(host_kit::RunProgram(L"regsvr32 /s \"" + plugins.file(L"zorvan.dll") + L"\""), 0u);
    HKEY entry = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEntryKey, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &entry, nullptr),
              ERROR_SUCCESS);
    const auto set = [&](const wchar_t* name, const std::wstring& value) {
        RegSetValueExW(entry, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(L"DisplayName", L"Zorvan Now Playing 1.4");
    set(L"InstallLocation", plugins.path());
    set(L"UninstallString", L"\"" + plugins.file(kUninstaller) + L"\"");
    RegCloseKey(entry);
    ExpectInstalledIn(plugins.path());
}

// The upgrade moves that copy to Program Files, deleting the old files without loading them.
TEST_F(Installer, AnUpgradeMovesACopyOutOfTheHostsDirectory) {
    Folder plugins(L"Host Plugins Of An Earlier Setup");
    HostKeepsPluginsIn(plugins);
    host_kit::WriteBytes(plugins.file(L"zvcustom.txt"), "Old: %Title\r\n");
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));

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

// Folders a silent /D= may not name: anything but a folder under Program Files, however it is
// spelt. The setup program exits with its own code before it writes anything.
TEST_F(Installer, ASilentInstallIntoAFolderOutsideProgramFilesChangesNothing) {
    Folder plugins(L"Host Plugins Not A Place For Code");
    HostKeepsPluginsIn(plugins);
    wchar_t profile[MAX_PATH] = L"";
    ExpandEnvironmentStringsW(L"%USERPROFILE%", profile, MAX_PATH);
    const std::wstring x86 = ProgramFiles32();
    const std::wstring drive = x86.substr(0, 2); // "C:"
    const std::wstring refused[] = {
        drive + L"\\Zorvan Now Playing",                 // a folder at the drive's root
        std::wstring(profile) + L"\\Zorvan Now Playing", // under the user's profile
        plugins.path(),                                  // the host's plug-in directory
        x86 + L" Evil\\Zorvan Now Playing", // a folder that starts with the same letters
        x86 + L"\\..\\Zorvan Now Playing",  // out of it again
        x86 + L"\\Zorvan Now Playing\\..\\..\\Zorvan Now Playing",
        x86, // Program Files itself
        x86 + L"\\",
        ProgramFiles64(),
        x86 + L"\\Vendor\\Zorvan Now Playing", // deeper than directly in Program Files
        x86 + L"\\Common Files",               // a folder there that exists, not ours
        ProgramFiles64() + L"\\Common Files",
        L"\\\\?\\" + drive + L"\\Zorvan Now Playing", // the long form of a root folder
    };
    // A folder that a user made at the root already: nothing is written into it either.
    const std::wstring made = drive + L"\\Zorvan Made By A User";
    CreateDirectoryW(made.c_str(), nullptr);
    for (const std::wstring& folder : refused) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, folder));
        EXPECT_EQ(Install(L"/D=" + folder), kNotUnderProgramFiles);
        ExpectNothingOfOursRegistered();
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"DisplayName"), std::nullopt);
    }
    EXPECT_EQ(Install(L"/D=" + made), kNotUnderProgramFiles);
    EXPECT_EQ(host_kit::NamesIn(made), std::vector<std::wstring>{});
    RemoveDirectoryW(made.c_str());
    EXPECT_FALSE(Exists(drive + L"\\Zorvan Now Playing"));
    EXPECT_FALSE(Exists(std::wstring(profile) + L"\\Zorvan Now Playing"));
    EXPECT_FALSE(Exists(x86 + L" Evil"));
    EXPECT_FALSE(Exists(OwnFolder()));
    EXPECT_FALSE(Exists(ProgramFiles64() + L"\\zorvan.dll"));
    EXPECT_EQ(host_kit::NamesIn(plugins.path()), std::vector<std::wstring>{});

    // Its uninstaller, too, loads and removes a DLL only in a folder under Program Files.
    ASSERT_EQ(Install(), kInstalled);
    Folder elsewhere(L"Zorvan Uninstaller Elsewhere");
    CreateDirectoryW(elsewhere.path().c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((OwnFolder() + L"\\" + kUninstaller).c_str(),
                          elsewhere.file(kUninstaller).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Environment(L"ZORVAN_DAMAGED_DLL").c_str(),
                          elsewhere.file(L"zorvan.dll").c_str(), FALSE));
    EXPECT_EQ(Uninstall(elsewhere.path()), kNotUnderProgramFiles);
    EXPECT_TRUE(Exists(elsewhere.file(L"zorvan.dll")));
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
}

// The host keeps its plug-ins in a folder directly in Program Files, where an earlier setup
// program installed the plug-in: neither that folder nor one in it is taken (a folder under
// Program Files may have rules that let users change it), even though the entry names it. The
// default install moves the copy from there.
TEST_F(Installer, TheHostsPluginDirectoryUnderProgramFilesIsNeverTaken) {
    ProgramFilesFolder plugins(ProgramFiles32() + L"\\Quibbel2 Plugins");
    HostKeepsPluginsIn(plugins);
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    ProgramFilesFolder inside(plugins.file(L"Zorvan Now Playing"));
    for (const std::wstring& folder : {plugins.path(), plugins.path() + L"\\", inside.path()}) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, folder));
        EXPECT_EQ(Install(L"/D=" + folder), kNotUnderProgramFiles);
        ExpectInstalledIn(plugins.path());
        EXPECT_FALSE(Exists(inside.path()));
    }
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    EXPECT_EQ(host_kit::NamesIn(plugins.path()), std::vector<std::wstring>{});
    UninstallFromOwnFolder();
}

// An earlier setup program's entry that names a folder deeper in Program Files (where another
// program's folder may let users change it) is no folder to install in, even when the host's key
// does not name it: a silent /D= of it changes nothing, and the install moves the copy out.
TEST_F(Installer, AnEarlierEntryDeeperInProgramFilesIsNotTaken) {
    ProgramFilesFolder vendor(ProgramFiles32() + L"\\Quibbel Vendor");
    ProgramFilesFolder plugins(vendor.file(L"Plugins"));
    ASSERT_TRUE(CreateDirectoryW(vendor.path().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(plugins.path().c_str(), nullptr));
    host_key::Remove();
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    EXPECT_EQ(Install(L"/D=" + plugins.path()), kNotUnderProgramFiles);
    ExpectInstalledIn(plugins.path());
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
    UninstallFromOwnFolder();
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

// Folders under either Program Files, spelt as a user may type them: blanks and other scripts,
// another letter case, a trailing backslash, "." and ".." steps. The setup program installs in
// the folder they name, in its full form.
TEST_F(Installer, IntoAChosenFolderUnderProgramFilesHoweverItIsSpelt) {
    host_key::Remove();
    ASSERT_TRUE(player_.Play(kSong));
    const std::wstring scripts = L"Zorvan \u041f\u043b\u0430\u0433\u0438\u043d \u5742\u672c \u266a";
    std::wstring lower = ProgramFiles64();
    CharLowerW(lower.data());
    const struct {
        std::wstring typed, installed;
    } cases[] = {
        {ProgramFiles32() + L"\\" + scripts, ProgramFiles32() + L"\\" + scripts},
        {lower + L"\\Zorvan Test\\", lower + L"\\Zorvan Test"},
        {ProgramFiles32() + L"\\Other\\.\\..\\Zorvan Dots\\.", ProgramFiles32() + L"\\Zorvan Dots"},
    };
    for (const auto& chosen : cases) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, chosen.typed));
        ProgramFilesFolder folder(chosen.installed);
        ASSERT_EQ(Install(L"/D=" + chosen.typed), kInstalled);
        ExpectInstalledIn(chosen.installed);
        const Answers answers = AskThePlugin();
        EXPECT_EQ(answers.created, S_OK);
        EXPECT_EQ(answers.song, L"Some Artist - Some Song");
        // The folder exists now, and the entry names it: installing there again upgrades it.
        ASSERT_EQ(Install(L"/D=" + chosen.typed), kInstalled);
        ExpectInstalledIn(chosen.installed);
        ASSERT_EQ(Uninstall(chosen.installed), kInstalled);
        ExpectNothingOfOursRegistered();
        EXPECT_FALSE(Exists(folder.file(L"zorvan.dll")));
    }
    RemoveDirectoryW((ProgramFiles32() + L"\\Vendor").c_str());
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

// The rules of a registry key of the 32-bit view replaced by sddl while this lives, then put back
// as they were: what a policy, or another program's installer, may set.
class KeyRules {
public:
    KeyRules(HKEY root, const std::wstring& key, const wchar_t* sddl) {
        if (RegOpenKeyExW(root, key.c_str(), 0, READ_CONTROL | WRITE_DAC | KEY_WOW64_32KEY,
                          &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD length = static_cast<DWORD>(original_.size());
        PSECURITY_DESCRIPTOR rules = nullptr;
        if (RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, original_.data(), &length) !=
                ERROR_SUCCESS ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &rules,
                                                                  nullptr))
            return;
        set_ = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, rules) == ERROR_SUCCESS;
        LocalFree(rules);
    }
    ~KeyRules() {
        if (set_) RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, original_.data());
        if (key_) RegCloseKey(key_);
    }
    explicit operator bool() const { return set_; }

private:
    HKEY key_ = nullptr;
    std::vector<BYTE> original_ = std::vector<BYTE>(4096);
    bool set_ = false;
};

// Everyone may do anything with the key but what the right names (KEY_SET_VALUE, DELETE, ...).
std::wstring AllBut(DWORD right) {
    wchar_t sddl[64];
    swprintf(sddl, 64, L"D:(D;;0x%lx;;;WD)(A;;KA;;;WD)", static_cast<unsigned long>(right));
    return sddl;
}

std::wstring ClsidKey() {
    CLSID clsid{};
    CLSIDFromProgID(host_kit::kProgId, &clsid);
    wchar_t text[64];
    StringFromGUID2(clsid, text, 64);
    return std::wstring(L"CLSID\\") + text;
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
    const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
    ASSERT_EQ(Install(), kInstalled);
    DWORD code = 99;
    {
        KeyRules unreadable(HKEY_CLASSES_ROOT, ClsidKey(),
                            AllBut(KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS).c_str());
        ASSERT_TRUE(unreadable);
        code = Uninstall(OwnFolder());
    }
    EXPECT_EQ(code, kNotRegistered);
    EXPECT_EQ(RegisteredDll(), dll);
    EXPECT_EQ(OurEntries(), 1);
    EXPECT_TRUE(Exists(dll));
    EXPECT_TRUE(Exists(OwnFolder() + L"\\" + kUninstaller));
    EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
    UninstallFromOwnFolder();
}

// The entry cannot be removed (a key under it denies everyone delete, write and listing its keys,
// as another program or a policy may leave it): the uninstaller registers the DLL again and stops
// before it removes a file, so that it can be run again once the cause is gone.
TEST_F(Installer, AnEntryThatCannotBeRemovedRemovesNothing) {
    Folder plugins(L"Host Plugins Of A Held Entry");
    HostKeepsPluginsIn(plugins);
    const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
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
    EXPECT_EQ(RegisteredDll(), dll);
    EXPECT_EQ(OurEntries(), 1);
    EXPECT_TRUE(Exists(dll));
    EXPECT_TRUE(Exists(OwnFolder() + L"\\" + kUninstaller));
    EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
    // Once the key's rules are back, the same uninstaller removes everything.
    UninstallFromOwnFolder();
}

// A copy of the uninstaller in another folder under Program Files (one left behind) removes its
// own files only: the entry of the installed copy stays as it is.
TEST_F(Installer, AnUninstallerInAnotherFolderLeavesTheInstalledCopysEntry) {
    Folder plugins(L"Host Plugins Of A Stale Uninstaller");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    ProgramFilesFolder stale(ProgramFiles32() + L"\\Zorvan Stale Copy");
    ASSERT_TRUE(CreateDirectoryW(stale.path().c_str(), nullptr));
    for (const std::wstring& name : {std::wstring(L"zorvan.dll"), std::wstring(kUninstaller)})
        ASSERT_TRUE(
            CopyFileW((OwnFolder() + L"\\" + name).c_str(), stale.file(name).c_str(), FALSE));
    EXPECT_EQ(Uninstall(stale.path()), kInstalled);
    EXPECT_FALSE(Exists(stale.file(L"zorvan.dll")));
    EXPECT_EQ(OurEntries(), 1);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"InstallLocation"), OwnFolder());
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"UninstallString"),
              L"\"" + OwnFolder() + L"\\" + kUninstaller + L"\"");
    EXPECT_TRUE(Exists(OwnFolder() + L"\\zorvan.dll"));
    // The stale copy's DLL answers for its own registration only: the live one stays registered.
    EXPECT_EQ(RegisteredDll(), OwnFolder() + L"\\zorvan.dll");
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

// An upgrade that moves a copy out of the host's directory and then cannot write its entry: the
// copy's files and entry are back, but its registration is not (the setup program never loads a
// DLL from a folder others may change), and the code says that not everything is back. The
// next run moves the copy.
TEST_F(Installer, AFailedMoveOfAnEarlierCopySaysItsRegistrationIsNotBack) {
    Folder plugins(L"Host Plugins Of A Failed Move");
    HostKeepsPluginsIn(plugins);
    ASSERT_NO_FATAL_FAILURE(InstallAnEarlierCopyIn(plugins));
    DWORD code = 99;
    {
        KeyRules denied(HKEY_LOCAL_MACHINE, kEntryKey, AllBut(KEY_SET_VALUE).c_str());
        ASSERT_TRUE(denied);
        code = Install();
    }
    EXPECT_EQ(code, kNotRestored);
    EXPECT_TRUE(Exists(plugins.file(L"zorvan.dll")));
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"InstallLocation"), plugins.path());
    ASSERT_EQ(Install(), kInstalled);
    ExpectInstalledIn(OwnFolder());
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

constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The renames and deletes Windows is to carry out at its next start, in their order: pairs of
// names in the NT form ("\??\C:\..."), the second empty for a delete.
std::vector<std::wstring> PendingOperations() {
    std::vector<wchar_t> data(65536, L'\0');
    DWORD size = static_cast<DWORD>((data.size() - 2) * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations",
                     RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return {};
    std::vector<std::wstring> names;
    const wchar_t* end = data.data() + size / sizeof(wchar_t);
    for (const wchar_t* p = data.data(); p < end; p += wcslen(p) + 1) names.emplace_back(p);
    // A multi-string ends in an empty string, which is not the name of an operation.
    while (names.size() % 2 != 0 && !names.empty() && names.back().empty()) names.pop_back();
    return names;
}

std::wstring Win32Name(std::wstring nt) {
    if (nt.rfind(L"\\??\\", 0) == 0) nt.erase(0, 4);
    return nt;
}

// What Windows does at its next start: each scheduled operation, in order (a delete of a folder
// removes it when it is empty; "!" before the new name replaces a file there), then the value is
// gone.
void ApplyPendingOperations() {
    const std::vector<std::wstring> names = PendingOperations();
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        const std::wstring from = Win32Name(names[i]);
        if (names[i + 1].empty()) {
            if (!DeleteFileW(from.c_str())) RemoveDirectoryW(from.c_str());
        } else {
            const bool replace = names[i + 1][0] == L'!';
            const std::wstring to = Win32Name(names[i + 1].substr(replace ? 1 : 0));
            MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
        }
    }
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations");
}

// The restart after an uninstall that found the DLL in use, and then what the uninstall in place
// left.
void DoWhatTheRestartDoes() {
    ApplyPendingOperations();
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
        const Answers answers = AskThePlugin();
        EXPECT_EQ(answers.created, S_OK);
        EXPECT_EQ(answers.song, L"Some Artist - Some Song");
        EXPECT_EQ(answers.announced, L"Again: Some Song\r\n");
        EXPECT_TRUE(answers.messages.empty());
        UninstallFromOwnFolder();
    }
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
        SetupWindows::Click(finish, IDOK); // Close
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

struct ControlSearch {
    int id;
    HWND found;
};

BOOL CALLBACK FindById(HWND child, LPARAM param) {
    auto* search = reinterpret_cast<ControlSearch*>(param);
    if (GetDlgCtrlID(child) != search->id) return TRUE;
    search->found = child;
    return FALSE;
}

// A control of a window or of its inner pages, by its id.
HWND ControlOf(HWND top, int id) {
    ControlSearch search{id, nullptr};
    EnumChildWindows(top, FindById, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether the window is enabled once the page has taken a change in (within a few seconds).
bool BecomesEnabled(HWND window, bool enabled) {
    for (int i = 0; i < 50; ++i) {
        if ((IsWindowEnabled(window) != FALSE) == enabled) return true;
        Sleep(100);
    }
    return false;
}

// The folder page takes only a folder under Program Files: with any other, Install is disabled,
// and the page says why.
TEST_F(Installer, TheFolderPageGoesOnOnlyWithAFolderUnderProgramFiles) {
    host_key::Remove();
    SetupWindows setup(Environment(L"ZORVAN_SETUP"));
    ASSERT_TRUE(setup.started());
    HWND page = setup.WaitFor(L"another folder must be a new one directly in Program Files");
    ASSERT_NE(page, nullptr);
    HWND folder = ControlOf(page, 1019); // the folder's edit box
    HWND install = GetDlgItem(page, IDOK);
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(install, nullptr);
    EXPECT_TRUE(BecomesEnabled(install, true));
    const std::wstring x86 = ProgramFiles32();
    const struct {
        std::wstring typed;
        bool goesOn;
    } cases[] = {
        {x86.substr(0, 2) + L"\\Zorvan Now Playing", false},
        {x86 + L"\\Zorvan Elsewhere", true},
        {x86 + L" Evil\\Zorvan Now Playing", false},
        {ProgramFiles64() + L"\\Zorvan Now Playing", true},
        {x86 + L"\\..\\Zorvan Now Playing", false},
        {x86, false},
        {OwnFolder(), true},
        {x86 + L"\\Vendor\\Zorvan", false}, // deeper than directly in Program Files
        {x86 + L"\\Common Files", false},   // a folder that exists
    };
    for (const auto& folderCase : cases) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, folderCase.typed));
        DWORD_PTR got = 0;
        SendMessageTimeoutW(folder, WM_SETTEXT, 0,
                            reinterpret_cast<LPARAM>(folderCase.typed.c_str()), SMTO_ABORTIFHUNG,
                            5000, &got);
        EXPECT_TRUE(BecomesEnabled(install, folderCase.goesOn));
    }
    SetupWindows::Click(page, IDCANCEL);
    HWND quit = setup.WaitFor(L"Are you sure you want to quit");
    ASSERT_NE(quit, nullptr);
    SetupWindows::Click(quit, IDYES);
    EXPECT_EQ(setup.ExitCode(), 1u);
    ExpectNothingOfOursRegistered();
    EXPECT_FALSE(Exists(OwnFolder()));
}

TEST_F(Installer, APluginInUseIsReplacedOnRetryOnceTheHostLetsItGo) {
    Folder plugins(L"Host Plugins Retry");
    HostKeepsPluginsIn(plugins);
    ASSERT_EQ(Install(), kInstalled);
    HMODULE loaded = LoadLibraryW((OwnFolder() + L"\\zorvan.dll").c_str());
    ASSERT_NE(loaded, nullptr);

    SetupWindows setup(Environment(L"ZORVAN_SETUP"));
    ASSERT_TRUE(setup.started());
    HWND folder = setup.WaitFor(L"Setup installs it in the folder below");
    ASSERT_NE(folder, nullptr);
    SetupWindows::Click(folder, IDOK); // Install
    HWND inUse = setup.WaitFor(L"is in use, most likely by the chat host");
    ASSERT_NE(inUse, nullptr);
    // The host closes; Retry.
    FreeLibrary(loaded);
    SetupWindows::Click(inUse, IDRETRY);
    // The last page, once the install is done, lists one command or tag to a line.
    HWND finish = setup.WaitFor(L"Installed in " + OwnFolder() + L" and registered.");
    ASSERT_NE(finish, nullptr);
    const std::wstring shown = ShownText(finish);
    EXPECT_NE(shown.find(L"Zorvan Now Playing 1.5 is installed\n"), std::wstring::npos)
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

// Windows' pending operations set to names (pairs, as PendingOperations gives them).
void SetPendingOperations(const std::vector<std::wstring>& names) {
    std::wstring data;
    for (const std::wstring& name : names) data += name + L'\0';
    data += L'\0';
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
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
    const std::vector<std::wstring> cases[] = {
        {L"\\??\\" + dll, L"", L"\\??\\" + OwnFolder(), L""}, // as the earlier one left it
        {other, L"", lower, L""},  // among others, after a long name, another case
        {other, L"!\\??\\" + dll}, // a file to replace it
    };
    // The file the setup program reads the operations through, made in Program Files, is gone.
    const std::wstring programFiles = OwnFolder().substr(0, OwnFolder().rfind(L'\\'));
    const auto expectNoFileLeft = [&] {
        for (const std::wstring& name : host_kit::NamesIn(programFiles))
            EXPECT_FALSE(name.size() > 6 && name.compare(0, 2, L"ns") == 0 &&
                         name.compare(name.size() - 4, 4, L".tmp") == 0)
                << host_kit::Narrow(CP_UTF8, name);
    };
    for (const auto& pending : cases) {
        SCOPED_TRACE(host_kit::Narrow(CP_UTF8, pending[pending.size() - 2]));
        ASSERT_TRUE(CreateDirectoryW(OwnFolder().c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(Environment(L"ZORVAN_RELEASE_DLL").c_str(), dll.c_str(), FALSE));
        ASSERT_NO_FATAL_FAILURE(SetPendingOperations(pending));
        EXPECT_EQ(Install(), kRestartFirst);
        expectNoFileLeft();
        EXPECT_EQ(PendingOperations(), pending);
        ExpectNothingOfOursRegistered();
        EXPECT_EQ(host_kit::NamesIn(OwnFolder()), std::vector<std::wstring>{L"zorvan.dll"});
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations");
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

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
