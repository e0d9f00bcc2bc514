// What the host lists: the plug-in's name, its four commands and its three tags.

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/wine/host_support.h"

namespace {

using host::Arg;
using host::CallByName;
using host::UniqueBstr;

// One expected catalogue entry: the text the plug-in reports as name and the text it reports as
// value. A row's place in its table is part of the expectation, because the host asks by an index
// that starts at 1, so the first row answers index 1.
struct Row {
    const wchar_t* name;
    const wchar_t* value;
};

// The values carry no leading slash, and the second one goes on after the command word with a
// usage hint. Code that wants the bare word has to cut at the first space.
const Row kCommands[] = {
    {L"Announce Current Song", L"xzvs"},
    {L"Set Custom Announce Text",
     L"xzvsettext <custom text with %Artist representing artist and %Title representing title>"},
    {L"Announce Song with Custom Text", L"xzvc"},
    {L"Advertise Plugin", L"xzvad"},
};

const Row kTags[] = {
    {L"Current Song", L"(!XZVS)"},
    {L"Current Artist", L"(!XZVA)"},
    {L"Current Song Title", L"(!XZVT)"},
};

// What a call by index gave back in name and value (passed in as "n" and "v"): the row the index
// names, counted from 1, or for any other index what the host passed, untouched.
template <std::size_t N>
void ExpectRowOrUntouched(const Row (&rows)[N], long index, const UniqueBstr& name,
                          const UniqueBstr& value) {
    // N is cast so that both sides of the comparison are signed. With the four commands, index 4
    // checks rows[3], while 0, -1 and 5 take the other branch.
    if (index >= 1 && index <= static_cast<long>(N)) {
        EXPECT_EQ(name.str(), rows[index - 1].name);
        EXPECT_EQ(value.str(), rows[index - 1].value);
    } else {
        EXPECT_EQ(name.str(), L"n");
        EXPECT_EQ(value.str(), L"v");
    }
}

// The starting values -7 and 99 differ from the expected 4 and 3, so a count that is left alone or
// added to fails here.
TEST(Catalogue, PublishInfoOverwritesWhatTheHostPassed) {
    auto plugin = host::CreatePlugin();
    UniqueBstr name(L"host name");
    long commands = -7, tags = 99;
    // The name is all lower case here and mixed case in the last test, so both spellings have to
    // resolve.
    auto call = CallByName(plugin.get(), L"getpublishinfo",
                           {Arg::StringRef(name), Arg::LongRef(commands), Arg::LongRef(tags)});
    ASSERT_EQ(call.hr, S_OK);
    EXPECT_EQ(call.value.vt, VT_BOOL);
    EXPECT_TRUE(call.boolean());
    EXPECT_EQ(name.str(), L"Zorvan Now Playing");
    EXPECT_EQ(commands, 4);
    EXPECT_EQ(tags, 3);
}

TEST(Catalogue, CommandsByIndexLeaveHelpAsPassed) {
    auto plugin = host::CreatePlugin();
    for (long index = -1; index <= 5; ++index) {
        SCOPED_TRACE(index);
        // Fresh strings for each index keep the answer to one index from passing as the answer to
        // the next.
        UniqueBstr name(L"n"), value(L"v"), help(L"host help");
        auto call = CallByName(
            plugin.get(), L"GetPublishCommandInfo",
            {Arg::Long(index), Arg::StringRef(name), Arg::StringRef(value), Arg::StringRef(help)});
        ASSERT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.value.vt, VT_EMPTY);
        EXPECT_EQ(help.str(), L"host help");
        ExpectRowOrUntouched(kCommands, index, name, value);
    }
}

TEST(Catalogue, TagsByIndex) {
    auto plugin = host::CreatePlugin();
    // The list ends with the largest 32-bit long, where a bounds check that first adds one to the
    // index would overflow. The L suffixes give the list the single element type it needs.
    for (long index : {-1L, 0L, 1L, 2L, 3L, 4L, 0x7fffffffL}) {
        SCOPED_TRACE(index);
        UniqueBstr name(L"n"), value(L"v");
        auto call = CallByName(plugin.get(), L"GetPublishTagInfo",
                               {Arg::Long(index), Arg::StringRef(name), Arg::StringRef(value)});
        ASSERT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.value.vt, VT_EMPTY);
        ExpectRowOrUntouched(kTags, index, name, value);
    }
}

// Calls the interface method directly instead of by name, so the test itself supplies raw BSTR
// pointers and a VARIANT and has to free the strings it gets back.
TEST(Catalogue, EarlyBoundCallsGiveTheSameRows) {
    auto plugin = host::CreatePlugin();
    for (long index = 1; index <= 4; ++index) {
        BSTR name = nullptr, value = nullptr, help = nullptr;
        VARIANT result;
        VariantInit(&result);
        // VT_I4 owns no memory, so the callee can overwrite it without a leak.
        result.vt = VT_I4; // must come back empty
        ASSERT_EQ(plugin->GetPublishCommandInfo(index, &name, &value, &help, &result), S_OK);
        EXPECT_EQ(result.vt, VT_EMPTY);
        EXPECT_STREQ(name, kCommands[index - 1].name);
        EXPECT_STREQ(value, kCommands[index - 1].value);
        EXPECT_EQ(help, nullptr);
        // The strings handed back belong to the caller. help needs no free because it is expected
        // to stay null.
        SysFreeString(name);
        SysFreeString(value);
    }
    BSTR name = nullptr, value = nullptr;
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(plugin->GetPublishTagInfo(3, &name, &value, &result), S_OK);
    EXPECT_STREQ(name, L"Current Song Title");
    EXPECT_STREQ(value, L"(!XZVT)");
    SysFreeString(name);
    SysFreeString(value);
}

// Every command and tag the plug-in publishes is one it answers: the command values, with the
// slash the user types, reach their command, and the tags are claimed.
TEST(Catalogue, EveryPublishedEntryIsOneThePluginAnswers) {
    host::InFreshApartment([] {
        host::TempDir dir;
        // The key has to name the directory before Initialize runs. It is removed right after,
        // before the first command is sent.
        host::host_key::SetPluginDir(dir.path());
        auto plugin = host::CreatePlugin();
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        host::host_key::Remove();
        host::PlayerWindow player("A - [B] C     [X]");
        host::MessageBoxWatch watch;

        UniqueBstr name;
        long commands = 0, tags = 0;
        CallByName(plugin.get(), L"GetPublishInfo",
                   {Arg::StringRef(name), Arg::LongRef(commands), Arg::LongRef(tags)});
        // These stop the test on a wrong count. With counts of 0 the loops below would run no
        // checks and the test would pass.
        ASSERT_EQ(commands, 4);
        ASSERT_EQ(tags, 3);
        for (long i = 1; i <= commands; ++i) {
            UniqueBstr description, value, help;
            CallByName(plugin.get(), L"GetPublishCommandInfo",
                       {Arg::Long(i), Arg::StringRef(description), Arg::StringRef(value),
                        Arg::StringRef(help)});
            // For the second command the first space is at 10, which gives "/xzvsettext". A value
            // without a space makes find return npos, and substr then takes the whole of it, as in
            // "/xzvs".
            const std::wstring word = L"/" + value.str().substr(0, value.str().find(L' '));
            SCOPED_TRACE(testing::PrintToString(word));
            UniqueBstr reply(L"host text");
            // The order of the commands matters: the second one saves this argument as the
            // template, and the third then announces with it. Without a saved template the third
            // would show a message box and fail the check at the end.
            auto call = CallByName(plugin.get(), L"ParseCommand",
                                   {Arg::String(word), Arg::String(L"%Artist: %Title"),
                                    Arg::Object(nullptr), Arg::StringRef(reply)});
            EXPECT_EQ(call.hr, S_OK) << testing::PrintToString(call.description);
            // The reply text is compared, not the returned boolean, because /xzvad fills in its
            // text and still returns false.
            EXPECT_NE(reply.str(), L"host text") << "the command was not answered";
        }
        for (long i = 1; i <= tags; ++i) {
            UniqueBstr description, value;
            CallByName(plugin.get(), L"GetPublishTagInfo",
                       {Arg::Long(i), Arg::StringRef(description), Arg::StringRef(value)});
            SCOPED_TRACE(testing::PrintToString(value.str()));
            UniqueBstr reply;
            auto call =
                CallByName(plugin.get(), L"ParseTag",
                           {Arg::String(value.str()), Arg::Object(nullptr), Arg::StringRef(reply)});
            EXPECT_TRUE(call.boolean());
            // The window title above names a song, so N/A is not accepted for any of the tags.
            EXPECT_NE(reply.str(), L"N/A");
        }
        EXPECT_TRUE(watch.seen().empty());
    });
}

} // namespace
