#pragma once
// What every host method goes through: no C++ exception leaves it, and every failure carries
// error info, so a late-bound host receives DISP_E_EXCEPTION with a description.

#include <windows.h>

namespace zorvan_plugin {

// Sets the thread's error info for a failed call of the plug-in and returns hr.
HRESULT FailCall(HRESULT hr, const wchar_t* description);

// The exception in flight as a failed call: PluginFailure with its own HRESULT and description,
// std::bad_alloc as E_OUTOFMEMORY, anything else as E_UNEXPECTED.
HRESULT FailFromException() noexcept;

template <class Body>
HRESULT GuardCall(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return FailFromException();
    }
}

} // namespace zorvan_plugin
