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

DWORD RunProgram(const std::wstring& commandLine) {
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return static_cast<DWORD>(-1);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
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

// --- late binding -------------------------------------------------------------------------------

Arg Arg::Long(long n) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_I4;
    a.v.lVal = n;
    return a;
}

Arg Arg::String(const std::wstring& s) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BSTR;
    a.v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return a;
}

Arg Arg::NullString() {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BSTR;
    a.v.bstrVal = nullptr;
    return a;
}

Arg Arg::Object(IDispatch* d) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_DISPATCH;
    a.v.pdispVal = d;
    return a;
}

Arg Arg::StringRef(Bstr& target) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BYREF | VT_BSTR;
    a.v.pbstrVal = &target.b;
    return a;
}

Arg Arg::LongRef(long& target) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BYREF | VT_I4;
    a.v.plVal = &target;
    return a;
}

CallResult::~CallResult() {
    VariantClear(&value);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

CallResult::CallResult(CallResult&& o) noexcept
    : hr(o.hr), value(o.value), exception(o.exception), description(std::move(o.description)) {
    VariantInit(&o.value);
    o.exception = EXCEPINFO{};
}

CallResult CallByName(IDispatch* object, const std::wstring& name, std::vector<Arg> args) {
    CallResult result;
    std::wstring nameCopy = name;
    LPOLESTR names[] = {nameCopy.data()};
    DISPID id = DISPID_UNKNOWN;
    result.hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(result.hr)) return result;

    std::vector<VARIANT> reversed; // Invoke takes the arguments last first
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    UINT argError = 0;
    result.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                               &result.value, &result.exception, &argError);
    if (result.hr == DISP_E_EXCEPTION && result.exception.bstrDescription)
        result.description = result.exception.bstrDescription;
    for (Arg& a : args)
        if (a.v.vt == VT_BSTR) SysFreeString(a.v.bstrVal);
    return result;
}

// --- message boxes ------------------------------------------------------------------------------

namespace {
thread_local MessageBoxWatch* t_watch = nullptr;

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

bool IsShown(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
    auto* box = reinterpret_cast<SeenMessageBox*>(param);
    wchar_t className[64] = L"";
    GetClassNameW(child, className, 64);
    const int id = GetDlgCtrlID(child);
    if (lstrcmpiW(className, L"Button") == 0 && IsShown(child)) {
        box->buttons.push_back(WindowText(child));
    } else if (lstrcmpiW(className, L"Static") == 0) {
        if (id == 0xFFFF)
            box->text = WindowText(child);
        else if (SendMessageW(child, STM_GETICON, 0, 0) != 0)
            box->icon = true;
    }
    return TRUE;
}
} // namespace

MessageBoxWatch::MessageBoxWatch() : previous_(t_watch) {
    t_watch = this;
    hook_ = SetWindowsHookExW(WH_CBT, &MessageBoxWatch::Hook, nullptr, GetCurrentThreadId());
}

MessageBoxWatch::~MessageBoxWatch() {
    if (hook_) UnhookWindowsHookEx(hook_);
    t_watch = previous_;
}

std::vector<std::wstring> MessageBoxWatch::texts() const {
    std::vector<std::wstring> out;
    for (const SeenMessageBox& box : seen_) out.push_back(box.text);
    return out;
}

LRESULT CALLBACK MessageBoxWatch::Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && t_watch) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = L"";
        GetClassNameW(window, className, 16);
        if (lstrcmpW(className, L"#32770") == 0) {
            SeenMessageBox box;
            box.caption = WindowText(window);
            EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&box));
            t_watch->seen_.push_back(std::move(box));
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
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

std::string Ansi(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring FromAnsi(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

} // namespace host
