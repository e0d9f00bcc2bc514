// A DLL that leaves a mark when anything loads it or asks it to register or unregister: the
// installer tests put it where an elevated setup program or uninstaller must never load a DLL
// from. The mark is a line appended to the file ZORVAN_MARK_FILE names.

#include <windows.h>

namespace {

void LeaveMark(const char* what) {
    wchar_t path[MAX_PATH] = L"";
    const DWORD length = GetEnvironmentVariableW(L"ZORVAN_MARK_FILE", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, what, lstrlenA(what), &written, nullptr);
    WriteFile(file, "\r\n", 2, &written, nullptr);
    CloseHandle(file);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) LeaveMark("DllMain");
    return TRUE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    LeaveMark("DllRegisterServer");
    return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    LeaveMark("DllUnregisterServer");
    return S_OK;
}
