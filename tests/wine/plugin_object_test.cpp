// The plug-in object as the host meets it: created by ProgID, described by its type library,
// reached late-bound and early-bound, counted for unloading, and sharing state per thread.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/wine/expected_texts.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using host::Arg;
using host::CallByName;
using host::UniqueBstr;

// Gets from the dispatch description of the interface to its vtable description, which has the
// real parameter directions and slot offsets. The caller owns the returned reference and must
// release it. The result is null if either step fails.
ITypeInfo* InterfaceTypeInfo(_zorvan* plugin) {
    ITypeInfo* dispatchInfo = nullptr;
    EXPECT_EQ(plugin->GetTypeInfo(0, LOCALE_USER_DEFAULT, &dispatchInfo), S_OK);
    if (!dispatchInfo) return nullptr;
    // The dual interface's vtable half.
    HREFTYPE ref = 0;
    ITypeInfo* vtableInfo = nullptr;
    // For a dual interface, index -1 asks for the reference to its other half instead of a base
    // interface.
    if (SUCCEEDED(dispatchInfo->GetRefTypeOfImplType(-1, &ref)))
        dispatchInfo->GetRefTypeInfo(ref, &vtableInfo);
    // The vtable description holds its own reference, so the dispatch one can be released before
    // returning.
    dispatchInfo->Release();
    return vtableInfo;
}

// The expected signature of one method. The list of types is one entry longer than the list of
// names, because the return value is a parameter in the type library but is not among the names
// checked.
struct MethodShape {
    const wchar_t* name;
    std::vector<std::wstring> params;
    std::vector<VARTYPE> types; // in order, [out,retval] last
};

// Reads the type library the way a scripting host or a compiler would: first the dispatch
// interface, then the library and its co-class, and last each method through the vtable half.
TEST(TypeLibrary, DescribesTheDualInterfaceAndItsEightMethods) {
    auto plugin = host::CreatePlugin();
    ASSERT_NE(plugin.get(), nullptr);

    ITypeInfo* dispatchInfo = nullptr;
    ASSERT_EQ(plugin->GetTypeInfo(0, LOCALE_USER_DEFAULT, &dispatchInfo), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(dispatchInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID__zorvan);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    const WORD dispatchFlags =
        TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
    // Masked, so that further flags would not fail the check here. The vtable half is compared for
    // equality below.
    EXPECT_EQ(attr->wTypeFlags & dispatchFlags, dispatchFlags);
    // Each TYPEATTR belongs to the ITypeInfo that handed it out and must go back to that one,
    // before the variable is used again for the co-class.
    dispatchInfo->ReleaseTypeAttr(attr);

    ITypeLib* library = nullptr;
    UINT index = 0;
    ASSERT_EQ(dispatchInfo->GetContainingTypeLib(&library, &index), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, LIBID_zorvansong);
    EXPECT_EQ(libAttr->lcid, 0u);
    EXPECT_EQ(libAttr->syskind, SYS_WIN32);
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    library->ReleaseTLibAttr(libAttr);
    BSTR libName = nullptr;
    library->GetDocumentation(-1, &libName, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::wstring(libName), L"zorvansong");
    SysFreeString(libName);
    // The interface and the co-class. The two halves of a dual interface count as one entry.
    EXPECT_EQ(library->GetTypeInfoCount(), 2u);

    // The co-class: creatable, _zorvan its default interface, no events.
    ITypeInfo* classInfo = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_zorvan, &classInfo), S_OK);
    ASSERT_EQ(classInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(attr->cImplTypes, 1);
    classInfo->ReleaseTypeAttr(attr);
    INT implFlags = 0;
    classInfo->GetImplTypeFlags(0, &implFlags);
    EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
    BSTR className = nullptr;
    classInfo->GetDocumentation(MEMBERID_NIL, &className, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::wstring(className), L"zorvan");
    SysFreeString(className);
    classInfo->Release();
    library->Release();
    dispatchInfo->Release();

    // The order matters: the index of a row is also the position in the vtable and the offset
    // added to the first member id. Moving a row would compare it with another method.
    const MethodShape methods[] = {
        {L"Initialize",
         {L"nVersion", L"sUserEmail", L"oMessenger"},
         {VT_I4, VT_BSTR, VT_DISPATCH, VT_BOOL}},
        {L"Uninitialize", {}, {VT_VARIANT}},
        {L"GetPublishInfo",
         {L"sPluginName", L"nCommandCount", L"nTagCount"},
         {VT_BSTR, VT_I4, VT_I4, VT_BOOL}},
        {L"GetPublishCommandInfo",
         {L"nCommandIdx", L"sName", L"sValue", L"sHelp"},
         {VT_I4, VT_BSTR, VT_BSTR, VT_BSTR, VT_VARIANT}},
        {L"GetPublishTagInfo",
         {L"nTagIdx", L"sName", L"sValue"},
         {VT_I4, VT_BSTR, VT_BSTR, VT_VARIANT}},
        {L"ParseCommand",
         {L"sCommand", L"sCommandArg", L"oConversationWnd", L"sResult"},
         {VT_BSTR, VT_BSTR, VT_DISPATCH, VT_BSTR, VT_BOOL}},
        {L"ParseTag",
         {L"sTag", L"oConversationWnd", L"sResult"},
         {VT_BSTR, VT_DISPATCH, VT_BSTR, VT_BOOL}},
        {L"ReceiveNotify",
         {L"sNotifyCode", L"sText", L"sContactName", L"oConversationWnd", L"sTextToSend"},
         {VT_BSTR, VT_BSTR, VT_BSTR, VT_DISPATCH, VT_BSTR, VT_BOOL}},
    };
    // In/out and result parameters are pointers to their type.
    const std::vector<std::vector<bool>> byRef = {
        {false, false, false, true}, {true},
        {true, true, true, true},    {false, true, true, true, true},
        {false, true, true, true},   {false, false, false, true, true},
        {false, false, true, true},  {false, false, false, false, true, true}};

    ITypeInfo* vtableInfo = InterfaceTypeInfo(plugin.get());
    ASSERT_NE(vtableInfo, nullptr);
    ASSERT_EQ(vtableInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr->guid, IID__zorvan);
    // The vtable side of the dual interface carries the automation flag as well.
    EXPECT_EQ(attr->wTypeFlags, dispatchFlags | TYPEFLAG_FOLEAUTOMATION);
    // An assertion because the loop below fetches eight descriptions and indexes both tables with
    // the same number.
    ASSERT_EQ(attr->cFuncs, 8);
    vtableInfo->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < 8; ++i) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(methods[i].name)));
        FUNCDESC* func = nullptr;
        ASSERT_EQ(vtableInfo->GetFuncDesc(i, &func), S_OK);
        // The ids run on from 0x60030000 in vtable order, so ParseCommand at index 5 has
        // 0x60030005. A host that stored these numbers would call the wrong method if they moved.
        EXPECT_EQ(func->memid, static_cast<MEMBERID>(0x60030000 + i));
        // Three slots of IUnknown and four of IDispatch come first. With pointers of four bytes,
        // Initialize lies at offset 28 and ReceiveNotify at 56.
        EXPECT_EQ(func->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))); // after IDispatch
        // At the vtable level each method returns an HRESULT and its logical result is the last
        // parameter. The count below therefore includes it: ParseTag has three named parameters
        // and four in all.
        EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_HRESULT);
        ASSERT_EQ(func->cParams, static_cast<SHORT>(methods[i].types.size()));
        for (SHORT p = 0; p < func->cParams; ++p) {
            const ELEMDESC& param = func->lprgelemdescParam[p];
            const bool last = p == func->cParams - 1;
            // Keeps only the three direction bits, so other flags of a parameter do not disturb
            // the comparison.
            const USHORT direction =
                param.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
            if (last)
                EXPECT_EQ(direction, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL) << p;
            else if (byRef[i][p])
                EXPECT_EQ(direction, PARAMFLAG_FIN | PARAMFLAG_FOUT) << p;
            else
                EXPECT_EQ(direction, PARAMFLAG_FIN) << p;
            const TYPEDESC* type = &param.tdesc;
            // Strips one level of pointer, so that the table above can give the plain type for
            // in/out parameters as well.
            if (byRef[i][p]) {
                ASSERT_EQ(type->vt, VT_PTR) << p;
                type = type->lptdesc;
            }
            if (methods[i].types[p] == VT_DISPATCH) {
                // IDispatch* is a pointer to the dispatch type in the type library.
                EXPECT_TRUE(type->vt == VT_DISPATCH ||
                            (type->vt == VT_PTR && type->lptdesc->vt == VT_USERDEFINED))
                    << p;
            } else {
                EXPECT_EQ(type->vt, methods[i].types[p]) << p;
            }
        }
        // Eight places are enough: ReceiveNotify, the longest, needs one for the method, five for
        // its parameters and at most one for the return value.
        BSTR names[8] = {};
        UINT count = 0;
        ASSERT_EQ(vtableInfo->GetNames(func->memid, names, 8, &count), S_OK);
        // At least and not exactly, since a name for the return value may be reported too.
        ASSERT_GE(count, methods[i].params.size() + 1);
        EXPECT_EQ(std::wstring(names[0]), methods[i].name);
        // The method's own name is at index 0, so parameter p is found at p + 1.
        for (size_t p = 0; p < methods[i].params.size(); ++p)
            EXPECT_EQ(std::wstring(names[p + 1]), methods[i].params[p]);
        // The strings belong to the caller once GetNames has filled them in. All that were
        // returned are freed, not just the ones compared.
        for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
        vtableInfo->ReleaseFuncDesc(func);
    }
    vtableInfo->Release();
}

TEST(LateBinding, NamesResolveInAnyLetterCase) {
    auto plugin = host::CreatePlugin();
    ASSERT_NE(plugin.get(), nullptr);
    // GetIDsOfNames takes pointers to writable characters, so the names are held in strings of
    // their own rather than passed as literals.
    std::wstring method = L"pArSeCoMmAnD", arg = L"SCOMMANDARG", result = L"sresult";
    LPOLESTR names[] = {method.data(), arg.data(), result.data()};
    DISPID ids[3] = {};
    ASSERT_EQ(plugin->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), S_OK);
    // The first name resolves to a member id. Those after it resolve to positions within that
    // method, counted from 0: sCommandArg is the second parameter and gives 1, sResult the fourth
    // and gives 3.
    EXPECT_EQ(ids[0], 0x60030005);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 3);

    std::wstring unknown = L"ParseSomething";
    LPOLESTR bad[] = {unknown.data()};
    DISPID badId = 0;
    EXPECT_EQ(plugin->GetIDsOfNames(IID_NULL, bad, 1, LOCALE_USER_DEFAULT, &badId),
              DISP_E_UNKNOWNNAME);

    // The remaining seven methods. ParseCommand is left out because it was resolved above.
    const std::pair<const wchar_t*, DISPID> all[] = {
        {L"INITIALIZE", 0x60030000},        {L"uninitialize", 0x60030001},
        {L"getpublishinfo", 0x60030002},    {L"GetPublishCommandINFO", 0x60030003},
        {L"getPublishTagInfo", 0x60030004}, {L"parsetag", 0x60030006},
        {L"RECEIVENOTIFY", 0x60030007}};
    for (const auto& [name, expected] : all) {
        std::wstring copy = name;
        LPOLESTR one[] = {copy.data()};
        DISPID id = 0;
        EXPECT_EQ(plugin->GetIDsOfNames(IID_NULL, one, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, expected);
    }
}

// Compares the two ways into the object: by name through IDispatch, and directly through the
// vtable. Both must give the same answers and leave the same strings alone.
TEST(LateBinding, InvokeReachesTheSameMethodsAsTheVtable) {
    auto plugin = host::CreatePlugin();
    ASSERT_NE(plugin.get(), nullptr);

    UniqueBstr toSend(L"keep me");
    auto notify = CallByName(plugin.get(), L"receivenotify",
                             {Arg::String(L"code"), Arg::String(L"text"), Arg::String(L"contact"),
                              Arg::Object(nullptr), Arg::StringRef(toSend)});
    ASSERT_EQ(notify.hr, S_OK);
    EXPECT_EQ(notify.value.vt, VT_BOOL);
    EXPECT_EQ(notify.value.boolVal, VARIANT_FALSE);
    EXPECT_EQ(toSend.str(), L"keep me");

    // Starts out true so that the false expected below can only come from the method having
    // written it.
    VARIANT_BOOL early = VARIANT_TRUE;
    UniqueBstr earlySend(L"keep me too");
    // Null input strings are accepted here. Only the two pointers that the method writes through
    // are given.
    ASSERT_EQ(
        plugin->ReceiveNotify(nullptr, nullptr, nullptr, nullptr, earlySend.addressof(), &early),
        S_OK);
    EXPECT_EQ(early, VARIANT_FALSE);
    EXPECT_EQ(earlySend.str(), L"keep me too");

    auto uninit = CallByName(plugin.get(), L"Uninitialize", {});
    ASSERT_EQ(uninit.hr, S_OK);
    EXPECT_EQ(uninit.value.vt, VT_EMPTY);
    VARIANT v;
    VariantInit(&v);
    // Given a type beforehand, so that VT_EMPTY afterwards proves that the method set the result.
    v.vt = VT_I4;
    ASSERT_EQ(plugin->Uninitialize(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // Named arguments in another order than the method's own.
    std::wstring method = L"ParseCommand", argName = L"sCommandArg", cmdName = L"sCommand",
                 resName = L"sResult", wndName = L"oConversationWnd";
    LPOLESTR names[] = {method.data(), argName.data(), cmdName.data(), resName.data(),
                        wndName.data()};
    DISPID ids[5] = {};
    // The method comes first in the list and its arguments after it, so ids[0] is the member to
    // invoke and the other four are parameter positions.
    ASSERT_EQ(plugin->GetIDsOfNames(IID_NULL, names, 5, LOCALE_USER_DEFAULT, ids), S_OK);
    UniqueBstr reply(L"untouched");
    VARIANT args[4];
    for (VARIANT& a : args) VariantInit(&a);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(L""); // sCommandArg
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"/XZVAD"); // sCommand
    args[2].vt = VT_BYREF | VT_BSTR;
    args[2].pbstrVal = reply.addressof(); // sResult
    args[3].vt = VT_DISPATCH;
    args[3].pdispVal = nullptr; // oConversationWnd
    // Each id names the value at the same index in args. By the order of the names they are 1, 0,
    // 3 and 2, so a plug-in that went by array position would take the empty argument for the
    // command.
    DISPID named[4] = {ids[1], ids[2], ids[3], ids[4]};
    // Four arguments, all of them named, so none is left to be matched by position.
    DISPPARAMS params{args, named, 4, 4};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argError = 0;
    ASSERT_EQ(plugin->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                             &result, &exception, &argError),
              S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    // This command answers false even though it filled in the reply. A host has to look at both.
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    EXPECT_EQ(reply.str(), expected::kAdvertisement);
    // The caller keeps ownership of its arguments after Invoke. The third entry only points at the
    // string held by reply, which frees it itself, and the fourth is null.
    SysFreeString(args[0].bstrVal);
    SysFreeString(args[1].bstrVal);
}

TEST(PluginObject, AnswersItsInterfacesAndRefusesAggregation) {
    auto plugin = host::CreatePlugin();
    ASSERT_NE(plugin.get(), nullptr);
    for (REFIID iid : {IID_IUnknown, IID_IDispatch, IID__zorvan, IID_ISupportErrorInfo}) {
        IUnknown* other = nullptr;
        EXPECT_EQ(plugin->QueryInterface(iid, reinterpret_cast<void**>(&other)), S_OK);
        if (other) other->Release();
    }
    // A pointer that is not null to begin with. COM requires a refused query to set it to null,
    // and this shows that it was written.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(plugin->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // The same identity through every interface.
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    plugin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    IDispatch* d = nullptr;
    plugin->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
    d->Release();

    ISupportErrorInfo* support = nullptr;
    plugin->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
    ASSERT_NE(support, nullptr);
    // Tells a host that error details can be fetched after a failed call on this interface, which
    // automation clients ask before they do so.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__zorvan), S_OK);
    support->Release();

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_zorvan, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    IUnknown* made = reinterpret_cast<IUnknown*>(1);
    // An outer object is passed to ask for aggregation. The interface asked for is IUnknown, the
    // only one allowed in that case, so the refusal cannot be due to a wrong interface.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(plugin.get()), IID_IUnknown,
                                      reinterpret_cast<void**>(&made)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(made, nullptr);
    factory->Release();
}

// DllCanUnloadNow answers for the whole DLL, so this also relies on earlier tests having released
// their objects.
TEST(PluginObject, CanUnloadOnlyWithoutLiveObjectsOrLocks) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        ASSERT_NE(plugin.get(), nullptr);
        HMODULE dll = GetModuleHandleW(L"zorvan.dll");
        ASSERT_NE(dll, nullptr);
        auto canUnload =
            reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(dll, "DllCanUnloadNow"));
        ASSERT_NE(canUnload, nullptr);
        // One live object is enough to keep the DLL.
        EXPECT_EQ(canUnload(), S_FALSE);

        IClassFactory* factory = nullptr;
        ASSERT_EQ(CoGetClassObject(CLSID_zorvan, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        // The lock is taken before the object is released, so that from then on it alone must hold
        // the DLL in memory.
        ASSERT_EQ(factory->LockServer(TRUE), S_OK);
        plugin.reset();
        EXPECT_EQ(canUnload(), S_FALSE) << "a locked factory keeps the server";
        ASSERT_EQ(factory->LockServer(FALSE), S_OK);
        // The factory is still referenced here, yet it does not count: only objects and locks keep
        // the server loaded.
        EXPECT_EQ(canUnload(), S_OK);
        factory->Release();
        EXPECT_EQ(canUnload(), S_OK);
    });
}

// Calls each method with one required out pointer missing and the others in place, so that every
// such pointer is tested by itself. A method has to check them all before it writes to any, or the
// values compared at the end would have changed.
TEST(PluginObject, NullOutPointersAreRefusedWithErrorInfo) {
    auto plugin = host::CreatePlugin();
    ASSERT_NE(plugin.get(), nullptr);
    // Recognisable starting values for everything the calls could write to.
    UniqueBstr s(L"host"), s2(L"host2"), s3(L"host3");
    long n1 = 7, n2 = 8;
    VARIANT_BOOL b = VARIANT_TRUE;
    VARIANT v;
    VariantInit(&v);
    host::MessageBoxWatch watch;

    // Called through the vtable, because that way a null pointer reaches the method as it is.
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"Initialize retval", [&] { return plugin->Initialize(1, nullptr, nullptr, nullptr); }},
        {"Uninitialize retval", [&] { return plugin->Uninitialize(nullptr); }},
        {"GetPublishInfo name", [&] { return plugin->GetPublishInfo(nullptr, &n1, &n2, &b); }},
        {"GetPublishInfo command count",
         [&] { return plugin->GetPublishInfo(s.addressof(), nullptr, &n2, &b); }},
        {"GetPublishInfo tag count",
         [&] { return plugin->GetPublishInfo(s.addressof(), &n1, nullptr, &b); }},
        {"GetPublishInfo retval",
         [&] { return plugin->GetPublishInfo(s.addressof(), &n1, &n2, nullptr); }},
        {"GetPublishCommandInfo name",
         [&] {
             return plugin->GetPublishCommandInfo(1, nullptr, s2.addressof(), s3.addressof(), &v);
         }},
        {"GetPublishCommandInfo value",
         [&] {
             return plugin->GetPublishCommandInfo(1, s.addressof(), nullptr, s3.addressof(), &v);
         }},
        {"GetPublishCommandInfo help",
         [&] {
             return plugin->GetPublishCommandInfo(1, s.addressof(), s2.addressof(), nullptr, &v);
         }},
        {"GetPublishCommandInfo retval",
         [&] {
             return plugin->GetPublishCommandInfo(1, s.addressof(), s2.addressof(), s3.addressof(),
                                                  nullptr);
         }},
        {"GetPublishTagInfo name",
         [&] { return plugin->GetPublishTagInfo(1, nullptr, s2.addressof(), &v); }},
        {"GetPublishTagInfo value",
         [&] { return plugin->GetPublishTagInfo(1, s.addressof(), nullptr, &v); }},
        {"GetPublishTagInfo retval",
         [&] { return plugin->GetPublishTagInfo(1, s.addressof(), s2.addressof(), nullptr); }},
        {"ParseCommand result",
         [&] { return plugin->ParseCommand(nullptr, nullptr, nullptr, nullptr, &b); }},
        {"ParseCommand retval",
         [&] { return plugin->ParseCommand(nullptr, nullptr, nullptr, s.addressof(), nullptr); }},
        {"ParseTag result", [&] { return plugin->ParseTag(nullptr, nullptr, nullptr, &b); }},
        {"ParseTag retval",
         [&] { return plugin->ParseTag(nullptr, nullptr, s.addressof(), nullptr); }},
        {"ReceiveNotify text",
         [&] { return plugin->ReceiveNotify(nullptr, nullptr, nullptr, nullptr, nullptr, &b); }},
        {"ReceiveNotify retval",
         [&] {
             return plugin->ReceiveNotify(nullptr, nullptr, nullptr, nullptr, s.addressof(),
                                          nullptr);
         }},
    };
    for (const auto& [what, call] : calls) {
        // Error details are kept per thread. Removing any old ones first makes sure that those
        // found below come from this call and not from the one before.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(call(), E_POINTER) << what;
        IErrorInfo* info = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &info), S_OK) << what;
        if (info) {
            BSTR description = nullptr;
            info->GetDescription(&description);
            // A missing description counts as length 0, so this demands some text without fixing
            // its wording.
            EXPECT_GT(SysStringLen(description), 0u) << what;
            SysFreeString(description);
            info->Release();
        }
    }
    // Nothing was written and nothing was shown.
    EXPECT_EQ(s.str(), L"host");
    EXPECT_EQ(s2.str(), L"host2");
    EXPECT_EQ(s3.str(), L"host3");
    EXPECT_EQ(n1, 7);
    EXPECT_EQ(n2, 8);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_TRUE(watch.seen().empty());
}

// COM frees the DLL once nothing of it is alive; loaded again, it works as before, its type
// information loaded anew.
TEST(PluginObject, WorksAgainAfterComHasFreedTheDll) {
    {
        // The block releases the object before COM is asked to unload the DLL. Kept alive, it
        // would make the DLL refuse.
        auto plugin = host::CreatePlugin();
        ASSERT_TRUE(plugin);
        ASSERT_EQ(CallByName(plugin.get(), L"Uninitialize", {}).hr, S_OK);
    }
    CoFreeUnusedLibraries();
    // A null handle proves that the DLL is really gone. If it were still loaded, the rest would
    // only test the old instance again.
    EXPECT_EQ(GetModuleHandleW(L"zorvan.dll"), nullptr) << "COM kept the DLL loaded";

    auto again = host::CreatePlugin();
    ASSERT_TRUE(again);
    UniqueBstr reply(L"host text");
    auto call = CallByName(
        again.get(), L"ParseCommand",
        {Arg::String(L"/xzvad"), Arg::String(L""), Arg::Object(nullptr), Arg::StringRef(reply)});
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(reply.str(), expected::kAdvertisement);
    zorvan_win32::ComPtr<ITypeInfo> info;
    // Needs the type library, so it shows that nothing left over from the first load is relied
    // upon.
    EXPECT_EQ(again->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()), S_OK);
    EXPECT_TRUE(info);
}

// The DLL's own allocations fail: every entry point answers E_OUTOFMEMORY, none lets a C++
// exception into the host. The type information is loaded on first use, so the DLL is freed
// first and each call below is the first to need it.
// Only the larger requests fail: the runtime's own small ones (a thread's exception state, the
// exception itself) are what any process still has when memory runs short.
namespace no_memory {
// Stands in for malloc and so must have its calling convention. Requests of 256 bytes or more get
// null, as malloc does on failure, while 255 bytes are still served.
void* __cdecl Refused(size_t size) { return size >= 256 ? nullptr : std::malloc(size); }
} // namespace no_memory

using ServerCall = HRESULT(STDAPICALLTYPE*)();

// Three calls on the object and one exported function are made while large allocations fail, then
// the object is used again with memory back.
TEST(PluginObject, EveryEntryPointAnswersOutOfMemoryInsteadOfThrowing) {
    { auto first = host::CreatePlugin(); }
    CoFreeUnusedLibraries();
    ASSERT_EQ(GetModuleHandleW(L"zorvan.dll"), nullptr) << "COM kept the DLL loaded";
    auto plugin = host::CreatePlugin();
    ASSERT_TRUE(plugin);
    HMODULE module = GetModuleHandleW(L"zorvan.dll");
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<ServerCall>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_TRUE(registerServer);
    // The results are only collected while the patch is in place and are compared after it is
    // gone. All start as S_OK, so a call that did not report its failure would be noticed.
    HRESULT typeInfo = S_OK, names = S_OK, invoke = S_OK, reg = S_OK;
    zorvan_win32::ComPtr<ITypeInfo> info;
    {
        // Redirects only the calls that zorvan.dll makes through its own import table. The test
        // and the other modules still get memory as usual.
        host::ImportPatch allocation(L"zorvan.dll", "malloc",
                                     reinterpret_cast<void*>(&no_memory::Refused));
        // If the DLL did not import malloc by name, nothing would be replaced and the calls below
        // would simply succeed.
        ASSERT_TRUE(allocation.applied());
        typeInfo = plugin->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put());
        LPOLESTR name = const_cast<LPOLESTR>(L"ParseTag");
        DISPID id = 0;
        names = plugin->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        DISPPARAMS none{};
        VARIANT result;
        VariantInit(&result);
        // The id 1 belongs to none of the methods, whose ids start at 0x60030000. The answer
        // expected is still that memory ran out, so the type information must be loaded before the
        // id is looked at.
        invoke = plugin->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                                nullptr, nullptr);
        reg = registerServer();
    }
    EXPECT_EQ(typeInfo, E_OUTOFMEMORY);
    EXPECT_FALSE(info);
    EXPECT_EQ(names, E_OUTOFMEMORY);
    EXPECT_EQ(invoke, E_OUTOFMEMORY);
    EXPECT_EQ(reg, E_OUTOFMEMORY);
    // With memory again, the same object works and the type information loads.
    UniqueBstr reply(L"host text");
    auto call = CallByName(
        plugin.get(), L"ParseCommand",
        {Arg::String(L"/xzvad"), Arg::String(L""), Arg::Object(nullptr), Arg::StringRef(reply)});
    EXPECT_EQ(call.hr, S_OK);
    // The earlier failure must not be remembered: a later call has to try loading again.
    EXPECT_EQ(plugin->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()), S_OK);
}

} // namespace
