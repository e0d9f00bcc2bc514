/*
 * Implements the COM object the host calls, directly through _zorvan or by name through IDispatch.
 * Apart from AddRef and Release, each method runs its body inside GuardCall, because a C++
 * exception must not cross a COM boundary. The _zorvan methods check their output pointers before
 * writing to any, then get their answers from the zorvan_announce functions. Strings come in
 * through View and go out through Store.
 */
#include "plugin/zorvan_object.h"

#include <oleauto.h>

#include <string>
#include <string_view>

#include "announce/catalogue.h"
#include "announce/commands.h"
#include "announce/tags.h"
#include "core/plugin_dir.h"
#include "core/wide_calls.h"
#include "core/win32_handles.h"
#include "plugin/com_boundary.h"
#include "plugin/module.h"
#include "plugin/type_info.h"

using zorvan_plugin::FailCall;
using zorvan_plugin::GuardCall;

namespace {

// A null BSTR counts as an empty string in COM. The length comes from the BSTR's own prefix, so
// embedded nulls are kept.
std::u16string_view View(BSTR b) { return zorvan_win32::Utf16({b, b ? SysStringLen(b) : 0u}); }

// Replaces the host's string in an in/out parameter.
void Store(BSTR* target, std::u16string_view text) {
    // Allocated before the old string is given up: if memory runs out, the host's string is still
    // in place and valid.
    BSTR fresh = SysAllocStringLen(zorvan_win32::Wide(text), static_cast<UINT>(text.size()));
    if (!fresh) throw std::bad_alloc();
    // The host's string is ours to free once replaced.
    const auto replaced = zorvan_win32::UniqueBstr::Adopt(*target);
    *target = fresh;
}

// VARIANT_TRUE is -1, not 1, so a plain conversion from bool would give the wrong value.
VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

HRESULT NullPointer() { return FailCall(E_POINTER, L"A required pointer argument was null."); }

// Folds to one test per pointer joined by ||, so the argument types may differ.
template <class... P>
bool AnyNull(P*... pointers) {
    return ((pointers == nullptr) || ...);
}

} // namespace

zorvan::zorvan() { zorvan_plugin::ObjectCreated(); }
zorvan::~zorvan() { zorvan_plugin::ObjectDestroyed(); }

// Both base classes derive from IUnknown, so the cast picks one. IUnknown must give the same
// pointer on every query, as COM compares those pointers to tell whether two interfaces belong to
// one object.
HRESULT zorvan::QueryInterface(REFIID riid, void** object) {
    return GuardCall([&] {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, IID__zorvan)) {
            *object = static_cast<_zorvan*>(this);
        } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
            *object = static_cast<ISupportErrorInfo*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    });
}

ULONG zorvan::AddRef() { return ++references_; }

// The count is kept in a local because the member is gone after the delete. The object must
// therefore have been created with new.
ULONG zorvan::Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// One means type information is available; GetTypeInfo accepts only index 0 to match.
HRESULT zorvan::GetTypeInfoCount(UINT* count) {
    return GuardCall([&] {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    });
}

HRESULT zorvan::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    return GuardCall([&] {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return zorvan_plugin::ZorvanTypeInfo(info);
    });
}

HRESULT zorvan::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    return GuardCall([&] {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        zorvan_win32::ComPtr<ITypeInfo> typeInfo;
        const HRESULT hr = zorvan_plugin::ZorvanTypeInfo(typeInfo.put());
        if (FAILED(hr)) return hr;
        return DispGetIDsOfNames(typeInfo.get(), names, count, ids);
    });
}

HRESULT zorvan::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* exception, UINT* argError) {
    return GuardCall([&] {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        zorvan_win32::ComPtr<ITypeInfo> typeInfo;
        const HRESULT hr = zorvan_plugin::ZorvanTypeInfo(typeInfo.put());
        if (FAILED(hr)) return hr;
        // DispInvoke calls through the vtable that the type information describes, so it must be
        // given the _zorvan pointer. It unpacks the arguments and ends up in the same methods a
        // direct caller uses.
        return DispInvoke(static_cast<_zorvan*>(this), typeInfo.get(), id, flags, params, result,
                          exception, argError);
    });
}

HRESULT zorvan::InterfaceSupportsErrorInfo(REFIID riid) {
    // S_OK tells the host that error information set by a failed _zorvan call can be relied on;
    // other interfaces get S_FALSE.
    return GuardCall([&] { return IsEqualIID(riid, IID__zorvan) ? S_OK : S_FALSE; });
}

HRESULT zorvan::Initialize(LONG, BSTR, IDispatch*, VARIANT_BOOL* Result) {
    return GuardCall([&] {
        if (AnyNull(Result)) return NullPointer();
        // The returned value is not used here, and the host's version, e-mail and messenger
        // arguments are ignored.
        zorvan_core::GetPluginDir();
        *Result = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT zorvan::Uninitialize(VARIANT* Result) {
    return GuardCall([&] {
        if (AnyNull(Result)) return NullPointer();
        // VariantInit sets VT_EMPTY without looking at the old contents, so the host may pass an
        // uninitialised VARIANT.
        VariantInit(Result);
        return S_OK;
    });
}

HRESULT zorvan::GetPublishInfo(BSTR* sPluginName, LONG* nCommandCount, LONG* nTagCount,
                               VARIANT_BOOL* Result) {
    return GuardCall([&] {
        if (AnyNull(sPluginName, nCommandCount, nTagCount, Result)) return NullPointer();
        // The only step here that allocates comes first, so if it throws, the counts and Result
        // are still unwritten.
        Store(sPluginName, zorvan_announce::kPluginName);
        *nCommandCount = zorvan_announce::PublishedCommandCount();
        *nTagCount = zorvan_announce::PublishedTagCount();
        *Result = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT zorvan::GetPublishCommandInfo(LONG nCommandIdx, BSTR* sName, BSTR* sValue, BSTR* sHelp,
                                      VARIANT* Result) {
    return GuardCall([&] {
        if (AnyNull(sName, sValue, sHelp, Result)) return NullPointer();
        // An index without an entry leaves the strings as the host passed them and still returns
        // S_OK. sHelp must not be null, though nothing is written to it.
        if (const auto entry = zorvan_announce::PublishedCommand(nCommandIdx)) {
            Store(sName, entry->name);
            Store(sValue, entry->value);
        }
        VariantInit(Result);
        return S_OK;
    });
}

HRESULT zorvan::GetPublishTagInfo(LONG nTagIdx, BSTR* sName, BSTR* sValue, VARIANT* Result) {
    return GuardCall([&] {
        if (AnyNull(sName, sValue, Result)) return NullPointer();
        if (const auto entry = zorvan_announce::PublishedTag(nTagIdx)) {
            Store(sName, entry->name);
            Store(sValue, entry->value);
        }
        VariantInit(Result);
        return S_OK;
    });
}

HRESULT zorvan::ParseCommand(BSTR sCommand, BSTR sCommandArg, IDispatch*, BSTR* sResult,
                             VARIANT_BOOL* Result) {
    return GuardCall([&] {
        if (AnyNull(sResult, Result)) return NullPointer();
        const zorvan_announce::CommandReply reply =
            zorvan_announce::RunCommand(View(sCommand), View(sCommandArg));
        // The text and the result are separate: a reply without text leaves the host's string
        // alone, whatever Result says.
        if (reply.text) Store(sResult, *reply.text);
        *Result = Bool(reply.result);
        return S_OK;
    });
}

HRESULT zorvan::ParseTag(BSTR sTag, IDispatch*, BSTR* sResult, VARIANT_BOOL* Result) {
    return GuardCall([&] {
        if (AnyNull(sResult, Result)) return NullPointer();
        const std::optional<std::u16string> text = zorvan_announce::ExpandTag(View(sTag));
        // For a tag that is not recognised, sResult keeps the host's string and Result is
        // VARIANT_FALSE; the call itself still succeeds.
        if (text) Store(sResult, *text);
        *Result = Bool(text.has_value());
        return S_OK;
    });
}

// Notifications are not acted on: sTextToSend stays as it was and Result is always VARIANT_FALSE
// on success.
HRESULT zorvan::ReceiveNotify(BSTR, BSTR, BSTR, IDispatch*, BSTR* sTextToSend,
                              VARIANT_BOOL* Result) {
    return GuardCall([&] {
        if (AnyNull(sTextToSend, Result)) return NullPointer();
        *Result = VARIANT_FALSE;
        return S_OK;
    });
}
