#include "host_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace host {

std::wstring BinDir() {
    wchar_t path[MAX_PATH * 4] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring dir(path);
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

std::wstring PluginDllPath() { return BinDir() + L"\\zorvan.dll"; }

namespace {
DWORD Run(const std::wstring& commandLine, STARTUPINFOW& startup, BOOL inherit) {
    std::wstring line = commandLine;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr,
                        &startup, &process))
        return static_cast<DWORD>(-1);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}
} // namespace

DWORD RunProgram(const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    return Run(commandLine, startup, FALSE);
}

DWORD RunProgram(const std::wstring& commandLine, const std::wstring& inputFile,
                 const std::wstring& outputFile) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input = inputFile.empty()
                       ? CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr)
                       : CreateFileW(inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
    HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, 0, nullptr);
    DWORD code = static_cast<DWORD>(-1);
    if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE) {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = output;
        code = Run(commandLine, startup, TRUE);
    }
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return code;
}

void RegisterPlugin() {
    const DWORD code = RunProgram(L"regsvr32.exe /s \"" + PluginDllPath() + L"\"");
    ASSERT_EQ(code, 0u) << "regsvr32 failed";
}

void InFreshApartment(const std::function<void()>& body) {
    std::thread worker([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        body();
        CoUninitialize();
    });
    worker.join();
}

Com<_zorvan> CreatePlugin() {
    Com<_zorvan> plugin;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"zorvansong.zorvan", &clsid);
    EXPECT_EQ(hr, S_OK) << "ProgID zorvansong.zorvan is not registered";
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__zorvan, plugin.put());
        EXPECT_EQ(hr, S_OK) << "CoCreateInstance failed";
    }
    return plugin;
}

// --- host registry key --------------------------------------------------------------------------

namespace host_key {
namespace {
constexpr wchar_t kKey[] = L"SOFTWARE\\Varnock\\Quibbel2";

HKEY Create() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    return key;
}
} // namespace

void Remove() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
}

void CreateWithoutValue() {
    Remove();
    RegCloseKey(Create());
}

void SetPluginDir(const std::wstring& dir) {
    HKEY key = Create();
    const std::string ansi = Ansi(dir);
    RegSetValueExA(key, "PluginDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(ansi.c_str()),
                   static_cast<DWORD>(ansi.size() + 1));
    RegCloseKey(key);
}

void SetPluginDirRaw(DWORD type, const std::string& bytes) {
    HKEY key = Create();
    RegSetValueExA(key, "PluginDir", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}
std::string Ansi(const std::wstring& text) { return zvclient::Narrow(CP_ACP, text); }
std::wstring FromAnsi(const std::string& text) { return zvclient::Widen(CP_ACP, text); }

} // namespace host_key

// --- player window ------------------------------------------------------------------------------

PlayerWindow::PlayerWindow(const std::string& ansiTitle) {
    static const ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZORVAN2000_CLASS";
        return RegisterClassA(&wc);
    }();
    EXPECT_NE(atom, 0);
    window_ = CreateWindowExA(0, "ZORVAN2000_CLASS", ansiTitle.c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                              200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(window_, nullptr);
}

PlayerWindow::~PlayerWindow() {
    if (window_) DestroyWindow(window_);
}

void PlayerWindow::SetTitle(const std::string& ansiTitle) {
    SetWindowTextA(window_, ansiTitle.c_str());
}

// --- files --------------------------------------------------------------------------------------

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"zorvan-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    CreateDirectoryW(path_.c_str(), nullptr);
}

std::vector<std::wstring> TempDir::names() const {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") out.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return out;
}

TempDir::~TempDir() {
    for (const std::wstring& name : names()) {
        const std::wstring full = path_ + L"\\" + name;
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(full.c_str())) RemoveDirectoryW(full.c_str());
    }
    RemoveDirectoryW(path_.c_str());
}

std::optional<std::string> ReadBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string Ansi(const std::wstring& text) { return zvclient::Narrow(CP_ACP, text); }
std::wstring FromAnsi(const std::string& text) { return zvclient::Widen(CP_ACP, text); }

} // namespace host
