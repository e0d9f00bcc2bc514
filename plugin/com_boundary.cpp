#include "com_boundary.h"

#include <oleauto.h>

#include "win32_handles.h"
#include "zorvansong.h"

namespace zorvan_plugin {

HRESULT FailCall(HRESULT hr, const wchar_t* description) {
    zorvan_win32::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.put()))) {
        create->SetGUID(IID__zorvan);
        create->SetSource(const_cast<LPOLESTR>(L"zorvansong.zorvan"));
        create->SetDescription(const_cast<LPOLESTR>(description));
        zorvan_win32::ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void())))
            SetErrorInfo(0, info.get());
    }
    return hr;
}

} // namespace zorvan_plugin
