/*
 * Turns a failure into an HRESULT plus the thread's COM error info, with exceptions first sorted
 * by type and then reported through the same function as plain failures.
 */
#include "plugin/com_boundary.h"

#include <oleauto.h>

#include <new>

#include "core/failure.h"
#include "core/wide_calls.h"
#include "core/win32_handles.h"
#include "plugin/prog_id.h"
#include "zorvansong.h"

namespace zorvan_plugin {

HRESULT FailCall(HRESULT hr, const wchar_t* description) {
    zorvan_win32::ComPtr<ICreateErrorInfo> create;
    // Error info is best effort: if one of the guarded steps fails, the caller still gets hr
    // unchanged.
    if (SUCCEEDED(CreateErrorInfo(create.put()))) {
        create->SetGUID(IID__zorvan);
        create->SetSource(const_cast<LPOLESTR>(kProgId));
        create->SetDescription(const_cast<LPOLESTR>(description));
        zorvan_win32::ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void())))
            SetErrorInfo(0, info.get());
    }
    return hr;
}

HRESULT FailFromException() noexcept {
    try {
        // Rethrows what the caller's catch block is handling; with no exception in flight this
        // would terminate the process.
        throw;
    } catch (const std::bad_alloc&) {
        return FailCall(E_OUTOFMEMORY, L"Not enough memory to complete the call.");
    } catch (const zorvan_core::PluginFailure& failure) {
        return FailCall(failure.hresult(), zorvan_win32::Wide(failure.description()));
    } catch (...) {
        return FailCall(E_UNEXPECTED, L"The plug-in met an unexpected failure.");
    }
}

} // namespace zorvan_plugin
