// Whatever a host passes, the plug-in answers with a defined result and writes nothing it should
// not: odd strings through every method, and malformed Invoke calls answered the standard way.

#include <gtest/gtest.h>

#include <climits>
#include <utility>

#include "tests/wine/expected_texts.h"
#include "tests/wine/host_support.h"

namespace {

using host::UniqueBstr;

// Used directly in Invoke, so the calls don't depend on looking up names first.
constexpr DISPID kInitialize = 0x60030000, kUninitialize = 0x60030001, kGetPublishInfo = 0x60030002,
                 kGetPublishCommandInfo = 0x60030003, kGetPublishTagInfo = 0x60030004,
                 kParseCommand = 0x60030005, kParseTag = 0x60030006, kReceiveNotify = 0x60030007;

// 1,048,576 characters, which is twice as many bytes in a BSTR.
const std::wstring kMiB(1 << 20, L'x');
// Put into the out-string before each raw call, so any write by the plug-in can be seen.
const std::wstring kHostText = L"host text";

// One argument of a raw call; strings are owned by the case, out-strings point at `out`.
struct Raw {
    enum Kind { Str, NullStr, Long, Obj, OutStr, OutLong } kind = Str;
    std::wstring text;
    long number = 0;
};
Raw Make(Raw::Kind kind, const std::wstring& text = L"", long number = 0) {
    Raw r;
    r.kind = kind;
    r.text = text;
    r.number = number;
    return r;
}
Raw S(const std::wstring& s) { return Make(Raw::Str, s); }
Raw NullS() { return Make(Raw::NullStr); }
Raw L(long n) { return Make(Raw::Long, L"", n); }
Raw O() { return Make(Raw::Obj); }
Raw Out() { return Make(Raw::OutStr); }
Raw OutLong() { return Make(Raw::OutLong); }

// A row that gives only an HRESULT still demands an empty result and an untouched out-string,
// through the defaults below. Rows for failing calls rely on this.
struct Case {
    const char* what;
    DISPID id;
    std::vector<Raw> args; // in the method's order
    HRESULT hr;
    VARTYPE resultType = VT_EMPTY;
    bool resultTrue = false;
    // Holding no value here turns the comparison of the out-string off.
    std::optional<std::wstring> out = kHostText; // the out-string afterwards
    WORD flags = DISPATCH_METHOD;
    std::vector<DISPID> named{}; // named-argument ids, for the last args.size() arguments
    // The answer comes from the system's type-library-driven Invoke, which differs between
    // Windows and Wine in a few cases; either standard answer is right.
    HRESULT alsoHr = S_OK;
};

// A command that the plug-in claims, and what it leaves in the out-string.
Case Claimed(const char* what, Raw command, Raw argument, std::wstring out) {
    // The arguments stand in ParseCommand's order: word, argument, object, out-string. Only the
    // first two differ between callers.
    Case c{what, kParseCommand, {std::move(command), std::move(argument), O(), Out()}, S_OK};
    c.resultType = VT_BOOL;
    c.resultTrue = true;
    c.out = std::move(out);
    return c;
}

// The result belongs to whoever receives the Outcome and has to be cleared there; out is a copy.
struct Outcome {
    HRESULT hr;
    VARIANT result;
    std::wstring out;
};

// Builds the DISPPARAMS by hand, so that wrong counts, types and ids reach Invoke just as the case
// states them.
Outcome Run(IDispatch* plugin, const Case& c) {
    // The by-reference argument points at this variable, so the plug-in can replace the string in
    // it.
    BSTR out = SysAllocString(kHostText.c_str());
    long outLong = 5;
    std::vector<VARIANT> args;
    for (const Raw& r : c.args) {
        VARIANT v;
        VariantInit(&v);
        switch (r.kind) {
        case Raw::Str:
            v.vt = VT_BSTR;
            // The explicit length keeps embedded NULs, and empty text becomes a real BSTR of
            // length 0.
            v.bstrVal = SysAllocStringLen(r.text.data(), static_cast<UINT>(r.text.size()));
            break;
        case Raw::NullStr:
            v.vt = VT_BSTR;
            break;
        case Raw::Long:
            v.vt = VT_I4, v.lVal = r.number;
            break;
        case Raw::Obj:
            v.vt = VT_DISPATCH;
            break;
        case Raw::OutStr:
            v.vt = VT_BYREF | VT_BSTR, v.pbstrVal = &out;
            break;
        case Raw::OutLong:
            v.vt = VT_BYREF | VT_I4, v.plVal = &outLong;
            break;
        }
        // DISPPARAMS wants the arguments reversed: tag, object, out-string go in as out-string,
        // object, tag.
        args.insert(args.begin(), v); // last first
    }
    // Reversed like the arguments, so each id stays beside its own. For {Out, O, S} with ids {2,
    // 1, 0}, Invoke sees S, O, Out with 0, 1, 2.
    std::vector<DISPID> named(c.named.rbegin(), c.named.rend());
    DISPPARAMS params{args.data(), named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
    Outcome o{};
    VariantInit(&o.result);
    EXCEPINFO exception{};
    UINT argError = 0;
    o.hr = plugin->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, &o.result,
                          &exception, &argError);
    // Takes the length from the BSTR, so text behind an embedded NUL is compared too; a null
    // string becomes a visible marker.
    o.out = out ? std::wstring(out, SysStringLen(out)) : L"(null)";
    for (size_t i = 0; i < args.size(); ++i) {
        // Maps back to the case's order: of three arguments, args[0] came from c.args[2].
        const Raw& r = c.args[c.args.size() - 1 - i];
        // Only these strings were allocated for the arguments. The by-reference ones point at
        // locals of this function, and the string behind out is freed once, below.
        if (r.kind == Raw::Str) VariantClear(&args[i]);
    }
    // Frees whatever is there now, either the first text or the one that took its place.
    SysFreeString(out);
    // On an exception the caller owns these strings; they are null otherwise, which SysFreeString
    // accepts.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return o;
}

// Runs the rows in order on one plug-in, so a row can build on what an earlier one left. A
// mismatch is recorded under the row's name and the rest still run.
void Check(IDispatch* plugin, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = Run(plugin, c);
        // S_OK in alsoHr means there is no second answer. The null object row passes with
        // DISP_E_BADVARTYPE as well as with its own hr, while a row without alsoHr must match hr
        // exactly.
        if (o.hr != c.alsoHr || c.alsoHr == S_OK) {
            EXPECT_EQ(o.hr, c.hr);
        }
        EXPECT_EQ(o.result.vt, c.resultType);
        // boolVal is looked at only where a boolean is expected; other results don't use it.
        if (c.resultType == VT_BOOL) {
            EXPECT_EQ(o.result.boolVal, c.resultTrue ? VARIANT_TRUE : VARIANT_FALSE);
        }
        if (c.out) {
            EXPECT_EQ(o.out, *c.out);
        }
        VariantClear(&o.result);
    }
}

using expected::kUnreachable;

TEST(BadInput, OddStringsThroughEveryMethodLateBound) {
    host::InFreshApartment([] {
        host::TempDir dir;
        // Set before the plug-in is created; zvcustom.txt is read back from this directory at the
        // end.
        host::host_key::SetPluginDir(dir.path());
        auto plugin = host::CreatePlugin();
        host::PlayerWindow player("Some Artist - [Some Album #03] Some Song     [Zorvan2000]");
        host::MessageBoxWatch watch;
        // Seven characters and a NUL. Without the count the constructor would stop at the NUL and
        // leave the ordinary tag, which is claimed.
        const std::wstring nul(L"(!XZVS)\0", 8);
        const std::wstring chinese = L"\u4e2d\u6587 %Title";
        // The order matters: each "/xzvc after it" row shows the text set by the row before it,
        // which proves that the text was kept whole. The NUL text comes back as 13 characters:
        // "a", the NUL, "Some Song" and the line end.
        const std::vector<Case> cases = {
            {"Initialize, null strings", kInitialize, {L(0), NullS(), O()}, S_OK, VT_BOOL, true},
            {"Initialize, 1 MiB e-mail",
             kInitialize,
             {L(INT_MIN), S(kMiB), O()},
             S_OK,
             VT_BOOL,
             true},
            {"Uninitialize", kUninitialize, {}, S_OK, VT_EMPTY},
            {"ParseTag null", kParseTag, {NullS(), O(), Out()}, S_OK, VT_BOOL, false},
            {"ParseTag empty", kParseTag, {S(L""), O(), Out()}, S_OK, VT_BOOL, false},
            {"ParseTag 1 MiB", kParseTag, {S(L"(!XZVS)" + kMiB), O(), Out()}, S_OK, VT_BOOL, false},
            {"ParseTag embedded NUL", kParseTag, {S(nul), O(), Out()}, S_OK, VT_BOOL, false},
            {"ParseTag outside ANSI",
             kParseTag,
             {S(L"(!XZV\u4e2d)"), O(), Out()},
             S_OK,
             VT_BOOL,
             false},
            {"ParseCommand null",
             kParseCommand,
             {NullS(), NullS(), O(), Out()},
             S_OK,
             VT_BOOL,
             false},
            {"ParseCommand 1 MiB word",
             kParseCommand,
             {S(L"/xzvs" + kMiB), S(L""), O(), Out()},
             S_OK,
             VT_BOOL,
             false},
            Claimed("/xzvs with a null argument", S(L"/xzvs"), NullS(), L"Some Artist - Some Song"),
            Claimed("/xzvsettext null argument", S(L"/xzvsettext"), NullS(), L""),
            Claimed("/xzvsettext outside ANSI", S(L"/xzvsettext"), S(chinese), L""),
            Claimed("/xzvc after it", S(L"/xzvc"), S(L""), L"\u4e2d\u6587 Some Song\r\n"),
            Claimed("/xzvsettext embedded NUL", S(L"/xzvsettext"), S(std::wstring(L"a\0%Title", 8)),
                    L""),
            Claimed("/xzvc after it", S(L"/xzvc"), S(L""), std::wstring(L"a\0Some Song\r\n", 13)),
            Claimed("/xzvsettext 1 MiB", S(L"/xzvsettext"), S(kMiB), L""),
            Claimed("/xzvc after it", S(L"/xzvc"), S(L""), kMiB + L"\r\n"),
            {"ReceiveNotify null",
             kReceiveNotify,
             {NullS(), NullS(), NullS(), O(), Out()},
             S_OK,
             VT_BOOL,
             false},
            {"ReceiveNotify 1 MiB",
             kReceiveNotify,
             {S(kMiB), S(kMiB), S(kMiB), O(), Out()},
             S_OK,
             VT_BOOL,
             false},
            {"command index LONG_MIN",
             kGetPublishCommandInfo,
             {L(LONG_MIN), Out(), Out(), Out()},
             S_OK,
             VT_EMPTY},
            {"command index LONG_MAX",
             kGetPublishCommandInfo,
             {L(LONG_MAX), Out(), Out(), Out()},
             S_OK,
             VT_EMPTY},
            {"tag index LONG_MIN", kGetPublishTagInfo, {L(LONG_MIN), Out(), Out()}, S_OK, VT_EMPTY},
        };
        Check(plugin.get(), cases);
        // Only the null argument of "/xzvsettext", which is the empty string, says anything.
        EXPECT_EQ(watch.texts(), std::vector<std::wstring>{expected::kNoText});
        // One byte for each character of the last text and two more, 1,048,578 in all, so nothing
        // of the earlier texts is left in the file.
        EXPECT_EQ(host::ReadBytes(dir.file(L"zvcustom.txt"))->size(), kMiB.size() + 2);
        host::host_key::Remove();
    });
}

TEST(BadInput, MalformedInvokeCallsGetTheStandardAnswers) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        host::PlayerWindow player("Some Artist - [Some Album #03] Some Song     [Zorvan2000]");
        host::MessageBoxWatch watch;
        // Most rows spoil one thing in an otherwise ordinary call, so the error can be traced to
        // it. The converted ones, such as the text "2" for an index, must succeed, and the last
        // two differ only in one named id.
        const std::vector<Case> cases = {
            {"too few arguments", kParseTag, {S(L"(!XZVS)"), O()}, DISP_E_BADPARAMCOUNT},
            {"too many arguments",
             kParseTag,
             {S(L"(!XZVS)"), O(), Out(), L(1)},
             DISP_E_BADPARAMCOUNT},
            {"no arguments", kParseCommand, {}, DISP_E_BADPARAMCOUNT},
            {"number for a string is converted",
             kParseTag,
             {L(123), O(), Out()},
             S_OK,
             VT_BOOL,
             false},
            {"text for a number is converted",
             kGetPublishTagInfo,
             {S(L"2"), Out(), Out()},
             S_OK,
             VT_EMPTY,
             false,
             L"(!XZVA)"},
            {"text that is no number",
             kGetPublishTagInfo,
             {S(L"two"), Out(), Out()},
             DISP_E_TYPEMISMATCH},
            {"null object for a number",
             kGetPublishCommandInfo,
             {O(), Out(), Out(), Out()},
             DISP_E_TYPEMISMATCH,
             VT_EMPTY,
             false,
             kHostText,
             DISPATCH_METHOD,
             {},
             DISP_E_BADVARTYPE},
            {"number by reference for a string",
             kParseTag,
             {S(L"(!XZVS)"), O(), OutLong()},
             DISP_E_TYPEMISMATCH},
            {"string for an object",
             kParseTag,
             {S(L"(!XZVS)"), S(L"window"), Out()},
             DISP_E_TYPEMISMATCH},
            {"unknown member", 0x60030099, {}, DISP_E_MEMBERNOTFOUND},
            {"dispatch id 0", 0, {}, DISP_E_MEMBERNOTFOUND},
            {"property get of a method",
             kUninitialize,
             {},
             DISP_E_MEMBERNOTFOUND,
             VT_EMPTY,
             false,
             kHostText,
             DISPATCH_PROPERTYPUT},
            {"named arguments in any order",
             kParseTag,
             {Out(), O(), S(L"(!XZVT)")},
             S_OK,
             VT_BOOL,
             true,
             L"Some Song",
             DISPATCH_METHOD,
             {2, 1, 0}},
            {"unknown named argument",
             kParseTag,
             {Out(), O(), S(L"(!XZVT)")},
             DISP_E_PARAMNOTFOUND,
             VT_EMPTY,
             false,
             kHostText,
             DISPATCH_METHOD,
             {9, 1, 0},
             DISP_E_BADPARAMCOUNT},
        };
        Check(plugin.get(), cases);
        // Even the row that reads the song must stay silent, since a player window is present.
        EXPECT_TRUE(watch.seen().empty());

        // Interface ids other than IID_NULL are refused.
        DISPPARAMS none{};
        VARIANT result;
        VariantInit(&result);
        // The member and flags are right, so only the interface id can cause the refusal; the same
        // call with IID_NULL succeeds further down.
        EXPECT_EQ(plugin->Invoke(kUninitialize, IID_IDispatch, 0, DISPATCH_METHOD, &none, &result,
                                 nullptr, nullptr),
                  DISP_E_UNKNOWNINTERFACE);
        // A writable copy, because GetIDsOfNames takes its names as non-const. The name is a real
        // one, so again only the interface id is at fault.
        std::wstring name = L"ParseTag";
        LPOLESTR names[] = {name.data()};
        DISPID id = 0;
        EXPECT_EQ(plugin->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
        // Starts null and must still be null afterwards: a refused index may not hand out a
        // pointer that someone would have to release.
        ITypeInfo* info = nullptr;
        EXPECT_EQ(plugin->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
        EXPECT_EQ(info, nullptr);
        // A caller that does not want the result.
        EXPECT_EQ(plugin->Invoke(kUninitialize, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr,
                                 nullptr, nullptr),
                  S_OK);
    });
}

TEST(BadInput, OddStringsThroughTheVtable) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        host::PlayerWindow player("Some Artist - [Some Album #03] Some Song     [Zorvan2000]");
        host::MessageBoxWatch watch;
        // The count of 6 takes in the NUL behind "/xzvs"; without it this would be the ordinary
        // command and would be claimed.
        UniqueBstr big(L"(!XZVS)" + kMiB), nul(std::wstring(L"/xzvs\0", 6)), tag(L"(!xzvs)");
        UniqueBstr out(kHostText);
        // Starts as true, so the first refusal has to be written by the plug-in.
        VARIANT_BOOL b = VARIANT_TRUE;
        EXPECT_EQ(plugin->ParseTag(big.get(), nullptr, out.addressof(), &b), S_OK);
        EXPECT_EQ(b, VARIANT_FALSE);
        EXPECT_EQ(plugin->ParseCommand(nul.get(), nullptr, nullptr, out.addressof(), &b), S_OK);
        EXPECT_EQ(b, VARIANT_FALSE);
        // Covers both refused calls above, as they share this string.
        EXPECT_EQ(out.str(), kHostText);
        EXPECT_EQ(plugin->ParseTag(tag.get(), nullptr, out.addressof(), &b), S_OK);
        EXPECT_EQ(b, VARIANT_TRUE);
        EXPECT_EQ(out.str(), L"Some Artist - Some Song");
        // A null in/out string from the host is an empty string to replace.
        BSTR none = nullptr;
        // Here the plug-in has to allocate a string where there was none.
        EXPECT_EQ(plugin->ParseTag(tag.get(), nullptr, &none, &b), S_OK);
        EXPECT_STREQ(none, L"Some Artist - Some Song");
        // What the plug-in put into the in/out string belongs to the caller.
        SysFreeString(none);
        EXPECT_TRUE(watch.seen().empty());
    });
}

} // namespace
