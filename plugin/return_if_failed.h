#pragma once
// The one way a failure is passed up in the plug-in's Windows code, in the shape of the Windows
// Implementation Libraries' macros: the first failed call's own HRESULT goes back to the caller.

#include <windows.h>

namespace zorvan_plugin {

// A registry call's Win32 error code as an HRESULT (ERROR_SUCCESS as S_OK).
inline HRESULT Win32Result(LONG error) {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

} // namespace zorvan_plugin

// NOLINTBEGIN(cppcoreguidelines-macro-usage): a function cannot return from its caller.
#define RETURN_IF_FAILED(expression)                                                               \
    do {                                                                                           \
        const HRESULT failure_ = (expression);                                                     \
        if (FAILED(failure_)) return failure_;                                                     \
    } while (false)

// For the registry calls, which answer with a Win32 error code. (A registry constant such as
// KEY_READ spelled inside the macro's argument reads to clang-tidy as a lower-case "l" literal of
// the plug-in's own: the call's result goes into a variable first.)
#define RETURN_IF_WIN32_ERROR(expression) RETURN_IF_FAILED(::zorvan_plugin::Win32Result(expression))
// NOLINTEND(cppcoreguidelines-macro-usage)
