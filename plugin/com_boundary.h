#pragma once
// What every host method goes through: no C++ exception leaves it, and every failure carries
// error info, so a late-bound host receives DISP_E_EXCEPTION with a description.

#include <windows.h>

#include <new>

#include "failure.h"

namespace zorvan_plugin {

// Sets the thread's error info for a failed call of the plug-in and returns hr.
HRESULT FailCall(HRESULT hr, const wchar_t* description);

template <class Body>
HRESULT GuardCall(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return FailCall(E_OUTOFMEMORY, L"Not enough memory to complete the call.");
    } catch (const PluginFailure& failure) {
        const char* text = failure.what();
        const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
        wchar_t buffer[512] = L"";
        if (needed > 0)
            MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, needed < 512 ? needed : 512);
        buffer[511] = L'\0';
        return FailCall(failure.hresult(), buffer);
    } catch (...) {
        return FailCall(E_UNEXPECTED, L"The plug-in met an unexpected failure.");
    }
}

} // namespace zorvan_plugin
