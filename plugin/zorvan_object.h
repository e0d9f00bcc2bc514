/*
 * Declares a reference-counted COM object with two interfaces: _zorvan, which also carries
 * IDispatch, and ISupportErrorInfo. A script host goes through GetIDsOfNames and Invoke, which use
 * the type library to reach the same _zorvan methods that a direct caller uses. The reference
 * count is the only state kept in the object, and the last Release deletes it.
 */
#pragma once
// The creatable class the host talks to. Its methods are entry points only: they check pointers,
// convert strings, call the plug-in's procedures and write the results back.

#include <windows.h>
#include <oaidl.h>

#include <atomic>

#include "zorvansong.h"

// Being final matters to Release: it deletes through this class, so the destructor need not be
// virtual.
class zorvan final : public _zorvan, public ISupportErrorInfo {
public:
    zorvan();
    ~zorvan();
    // A copy would have a reference count unrelated to the pointers handed out.
    zorvan(const zorvan&) = delete;
    zorvan& operator=(const zorvan&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch, driven by the type library
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    // Turns names into the DISPIDs that Invoke takes; both accept only IID_NULL as riid.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argError) override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    // _zorvan
    HRESULT STDMETHODCALLTYPE Initialize(LONG nVersion, BSTR sUserEmail, IDispatch* oMessenger,
                                         VARIANT_BOOL* Result) override;
    HRESULT STDMETHODCALLTYPE Uninitialize(VARIANT* Result) override;
    HRESULT STDMETHODCALLTYPE GetPublishInfo(BSTR* sPluginName, LONG* nCommandCount,
                                             LONG* nTagCount, VARIANT_BOOL* Result) override;
    HRESULT STDMETHODCALLTYPE GetPublishCommandInfo(LONG nCommandIdx, BSTR* sName, BSTR* sValue,
                                                    BSTR* sHelp, VARIANT* Result) override;
    HRESULT STDMETHODCALLTYPE GetPublishTagInfo(LONG nTagIdx, BSTR* sName, BSTR* sValue,
                                                VARIANT* Result) override;
    // sResult is in/out: it is replaced only when the command has a text to give.
    HRESULT STDMETHODCALLTYPE ParseCommand(BSTR sCommand, BSTR sCommandArg,
                                           IDispatch* oConversationWnd, BSTR* sResult,
                                           VARIANT_BOOL* Result) override;
    HRESULT STDMETHODCALLTYPE ParseTag(BSTR sTag, IDispatch* oConversationWnd, BSTR* sResult,
                                       VARIANT_BOOL* Result) override;
    HRESULT STDMETHODCALLTYPE ReceiveNotify(BSTR sNotifyCode, BSTR sText, BSTR sContactName,
                                            IDispatch* oConversationWnd, BSTR* sTextToSend,
                                            VARIANT_BOOL* Result) override;

private:
    // Starts at 1 for the creator, who must release it. Created (1), queried for an interface (2),
    // released by the creator (1), released by the host (0, deleted). Atomic, so that two threads
    // releasing at once cannot both see zero.
    std::atomic<ULONG> references_{1};
};
