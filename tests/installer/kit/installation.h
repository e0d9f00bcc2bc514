#pragma once
// The setup program and its uninstaller as an administrator runs them (silently), what they leave
// in the registry and the folder, and the plug-in as the chat host then finds it; the fixture every
// installer test starts from.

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
#include "tests/installer/kit/restart.h"
#include "zorvansong.h"

namespace installer_kit {

using host_kit::Arg;
using host_kit::CallByName;
using host_kit::UniqueBstr;
namespace host_key = host_kit::host_key;

constexpr wchar_t kEntryKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnock.ZorvanNowPlaying";
// The entry of the previous release, whose uninstaller deletes a key of this name.
constexpr wchar_t kEarlierEntryKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorvan Now Playing";
constexpr wchar_t kUninstaller[] = L"Uninstall Zorvan Now Playing.exe";
constexpr wchar_t kSong[] = L"Some Artist - [Some Album #03] Some Song     [Zorvan2000]";

inline std::wstring Environment(const wchar_t* name) {
    wchar_t value[4096] = L"";
    GetEnvironmentVariableW(name, value, 4096);
    return value;
}

// The setup program silently, with more arguments; its exit code.
inline DWORD RunSetup(const std::wstring& setup, const std::wstring& arguments = L"") {
    return host_kit::RunProgram(L"\"" + setup + L"\" /S" +
                                (arguments.empty() ? L"" : L" " + arguments));
}
inline DWORD Install(const std::wstring& arguments = L"") {
    return RunSetup(Environment(L"ZORVAN_SETUP"), arguments);
}

// The uninstaller in place, so that it is waited for.
inline DWORD Uninstall(const std::wstring& folder) {
    return host_kit::RunProgram(L"\"" + folder + L"\\" + kUninstaller + L"\" /S _?=" + folder);
}

inline bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::optional<std::wstring> ReadString(HKEY root, const std::wstring& key,
                                              const wchar_t* name) {
    wchar_t value[4096] = L"";
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

inline std::optional<DWORD> ReadNumber(const std::wstring& key, const wchar_t* name) {
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// The entries of the installed programs that are ours.
inline int OurEntries() {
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
inline std::optional<std::wstring> RegisteredDll() {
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
inline Answers AskThePlugin() {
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

// The installed plug-in, created as the host creates it, names the song playing, announces it as
// the template says (announced) and shows no message box.
inline void ExpectAnsweringWithTheTemplate(const std::wstring& announced) {
    const Answers answers = AskThePlugin();
    EXPECT_EQ(answers.created, S_OK);
    EXPECT_EQ(answers.song, L"Some Artist - Some Song");
    EXPECT_EQ(answers.announced, announced);
    EXPECT_TRUE(answers.messages.empty());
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

inline std::string ReadFileBytes(const std::wstring& path) {
    return host_kit::ReadBytes(path).value_or("(no file)");
}

inline std::wstring ProgramFiles32() {
    wchar_t path[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, 0, path);
    return path;
}

// Installed in folder: our two files and no other (none that an install moved aside or unpacked
// under a name of its own; the host's directory keeps its template), registered, one entry.
inline void ExpectInstalledIn(const std::wstring& folder) {
    std::vector<std::wstring> names = host_kit::NamesIn(folder);
    names.erase(std::remove(names.begin(), names.end(), L"zvcustom.txt"), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{kUninstaller, L"zorvan.dll"}));
    EXPECT_EQ(RegisteredDll(), folder + L"\\zorvan.dll");
    EXPECT_EQ(OurEntries(), 1);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEntryKey, L"InstallLocation")
                  .value_or(ReadString(HKEY_LOCAL_MACHINE, kEarlierEntryKey, L"InstallLocation")
                                .value_or(L"(no entry)")),
              folder);
}

inline void ExpectNothingOfOursRegistered() {
    EXPECT_EQ(RegisteredDll(), std::nullopt);
    EXPECT_EQ(OurEntries(), 0);
}

// The setup program's exit codes, as the README lists them.
constexpr DWORD kInstalled = 0;
constexpr DWORD kInUse = 3;
constexpr DWORD kNotRegistered = 4;
constexpr DWORD kNotWritten = 5;
constexpr DWORD kRemovedAtRestart = 6;
constexpr DWORD kNotOwnFolder = 7;
constexpr DWORD kNotRestored = 8;
constexpr DWORD kRestartFirst = 9;
constexpr DWORD kPendingUnreadable = 10;

inline std::wstring OwnFolder() { return ProgramFiles32() + L"\\Zorvan Now Playing"; }

inline std::wstring ProgramFiles64() {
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
inline void RemoveWhatAnUninstallInPlaceLeaves() {
    DeleteFileW((OwnFolder() + L"\\" + kUninstaller).c_str());
    RemoveDirectoryW(OwnFolder().c_str());
}
// The uninstall of the copy in the folder of our own, run in place.
inline void UninstallFromOwnFolder() {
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

    // The plug-in installed for a host that keeps its plug-ins in plugins, and then loaded as
    // that host has it loaded while it runs (loaded: the module, for the test to free when the
    // host lets it go).
    void InstallForAHostThatLoadsIt(const Folder& plugins, HMODULE& loaded) {
        ASSERT_NO_FATAL_FAILURE(HostKeepsPluginsIn(plugins));
        ASSERT_EQ(Install(), kInstalled);
        loaded = LoadLibraryW((OwnFolder() + L"\\zorvan.dll").c_str());
        ASSERT_NE(loaded, nullptr);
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
    // The plug-in installed in its own folder: registered, listed, both files there, answering.
    static void ExpectStillInstalledAndAnswering() {
        const std::wstring dll = OwnFolder() + L"\\zorvan.dll";
        EXPECT_EQ(RegisteredDll(), dll);
        EXPECT_EQ(OurEntries(), 1);
        EXPECT_TRUE(Exists(dll));
        EXPECT_TRUE(Exists(OwnFolder() + L"\\" + kUninstaller));
        EXPECT_EQ(AskThePlugin().song, L"Some Artist - Some Song");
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

// What an earlier setup program left that installed into the host's plug-in directory: its
// zorvan.dll there, registered by regsvr32, its uninstaller and its entry naming that folder.
inline void InstallAnEarlierCopyIn(const Folder& plugins) {
    ASSERT_TRUE(CopyFileW(Environment(L"ZORVAN_RELEASE_DLL").c_str(),
                          plugins.file(L"zorvan.dll").c_str(), FALSE));
    ASSERT_TRUE(host_kit::WriteBytes(plugins.file(kUninstaller), "an earlier uninstaller"));
    ASSERT_EQ(host_kit::RunProgram(L"regsvr32 /s \"" + plugins.file(L"zorvan.dll") + L"\""), 0u);
    HKEY entry = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEarlierEntryKey, 0, nullptr, 0,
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

inline std::wstring ClsidKey() {
    CLSID clsid{};
    CLSIDFromProgID(host_kit::kProgId, &clsid);
    wchar_t text[64];
    StringFromGUID2(clsid, text, 64);
    return std::wstring(L"CLSID\\") + text;
}

// left.
inline void DoWhatTheRestartDoes() {
    ApplyPendingOperations();
    RemoveWhatAnUninstallInPlaceLeaves();
}

// Every value of a key of the 32-bit view: name, type and bytes, in the key's order; nothing when
// the key is not there.
struct RegistryValue {
    std::wstring name;
    DWORD type;
    std::string data;
    bool operator==(const RegistryValue&) const = default;
};
inline std::optional<std::vector<RegistryValue>> ValuesOf(HKEY root, const std::wstring& path,
                                                          REGSAM view = KEY_WOW64_32KEY) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<RegistryValue> values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256, type = 0;
        BYTE data[8192];
        DWORD size = sizeof(data);
        if (RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        values.push_back({name, type, std::string(reinterpret_cast<char*>(data), size)});
    }
    RegCloseKey(key);
    return values;
}

// A DLL that leaves a mark in ZORVAN_MARK_FILE when anything loads it or asks it to register or
// unregister (tests/installer/marker_dll.cpp): what an elevated program must never load.
class MarkerDll {
public:
    MarkerDll() {
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        mark_ = std::wstring(temp) + L"zorvan-marker-" + std::to_wstring(GetCurrentProcessId()) +
                L".txt";
        DeleteFileW(mark_.c_str());
        SetEnvironmentVariableW(L"ZORVAN_MARK_FILE", mark_.c_str());
    }
    ~MarkerDll() {
        SetEnvironmentVariableW(L"ZORVAN_MARK_FILE", nullptr);
        DeleteFileW(mark_.c_str());
    }
    // Puts the marker DLL at path.
    static bool CopyTo(const std::wstring& path) {
        return CopyFileW(Environment(L"ZORVAN_MARKER_DLL").c_str(), path.c_str(), FALSE) != FALSE;
    }
    // What loaded or called it, one line each; "" when nothing did.
    std::string marks() const { return host_kit::ReadBytes(mark_).value_or(""); }

private:
    std::wstring mark_;
};

// A Unix program run under Wine, which runs it as a process of its own; waits for its end.
inline void RunUnix(const std::wstring& line) { host_kit::RunProgram(line); }

// The Unix name of a Windows path, through Wine's own kernel32.
inline std::string UnixName(const std::wstring& path) {
    using Convert = char*(CDECL*)(const wchar_t*);
    // (Through void*: the exported function's type is not FARPROC's.)
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return {};
    char* unix = convert(path.c_str());
    if (unix == nullptr) return {};
    std::string name = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return name;
}

// The folder link made a link to target: a Unix symbolic link in the prefix, which Wine follows as
// Windows follows a junction (Windows' own junctions cannot be made under Wine).
inline bool MakeLink(const std::wstring& link, const std::wstring& target) {
    const std::string from = UnixName(link), to = UnixName(target);
    if (from.empty() || to.empty()) return false;
    RunUnix(L"Z:\\bin\\ln -sfn \"" + host_kit::Widen(CP_UTF8, to) + L"\" \"" +
            host_kit::Widen(CP_UTF8, from) + L"\"");
    for (int i = 0; i < 100 && !Exists(link + L"\\."); ++i) Sleep(50);
    return Exists(link + L"\\.");
}
inline void RemoveLink(const std::wstring& link) {
    const std::string name = UnixName(link);
    if (!name.empty()) RunUnix(L"Z:\\bin\\rm -f \"" + host_kit::Widen(CP_UTF8, name) + L"\"");
    for (int i = 0; i < 100 && Exists(link); ++i) Sleep(50);
}

} // namespace installer_kit
