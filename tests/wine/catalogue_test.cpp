// What the host lists: the plug-in's name, its four commands and its three tags.

#include <gtest/gtest.h>

#include "host_support.h"

namespace {

using host::Arg;
using host::Bstr;
using host::CallByName;

struct Row {
    const wchar_t* name;
    const wchar_t* value;
};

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

TEST(Catalogue, PublishInfoOverwritesWhatTheHostPassed) {
    auto plugin = host::CreatePlugin();
    Bstr name(L"host name");
    long commands = -7, tags = 99;
    auto call = CallByName(plugin.p, L"getpublishinfo",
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
        Bstr name(L"n"), value(L"v"), help(L"host help");
        auto call = CallByName(
            plugin.p, L"GetPublishCommandInfo",
            {Arg::Long(index), Arg::StringRef(name), Arg::StringRef(value), Arg::StringRef(help)});
        ASSERT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.value.vt, VT_EMPTY);
        EXPECT_EQ(help.str(), L"host help");
        if (index >= 1 && index <= 4) {
            EXPECT_EQ(name.str(), kCommands[index - 1].name);
            EXPECT_EQ(value.str(), kCommands[index - 1].value);
        } else {
            EXPECT_EQ(name.str(), L"n");
            EXPECT_EQ(value.str(), L"v");
        }
    }
}

TEST(Catalogue, TagsByIndex) {
    auto plugin = host::CreatePlugin();
    for (long index : {-1L, 0L, 1L, 2L, 3L, 4L, 0x7fffffffL}) {
        SCOPED_TRACE(index);
        Bstr name(L"n"), value(L"v");
        auto call = CallByName(plugin.p, L"GetPublishTagInfo",
                               {Arg::Long(index), Arg::StringRef(name), Arg::StringRef(value)});
        ASSERT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.value.vt, VT_EMPTY);
        if (index >= 1 && index <= 3) {
            EXPECT_EQ(name.str(), kTags[index - 1].name);
            EXPECT_EQ(value.str(), kTags[index - 1].value);
        } else {
            EXPECT_EQ(name.str(), L"n");
            EXPECT_EQ(value.str(), L"v");
        }
    }
}

TEST(Catalogue, EarlyBoundCallsGiveTheSameRows) {
    auto plugin = host::CreatePlugin();
    for (long index = 1; index <= 4; ++index) {
        BSTR name = nullptr, value = nullptr, help = nullptr;
        VARIANT result;
        VariantInit(&result);
        result.vt = VT_I4; // must come back empty
        ASSERT_EQ(plugin->GetPublishCommandInfo(index, &name, &value, &help, &result), S_OK);
        EXPECT_EQ(result.vt, VT_EMPTY);
        EXPECT_STREQ(name, kCommands[index - 1].name);
        EXPECT_STREQ(value, kCommands[index - 1].value);
        EXPECT_EQ(help, nullptr);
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

// The published tags are the ones the plug-in claims; the command values, with their slash, are
// the commands it answers.
TEST(Catalogue, PublishedEntriesAreTheOnesThePluginAnswers) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        host::PlayerWindow player("A - [B] C     [X]");
        for (const Row& tag : kTags) {
            Bstr reply;
            auto call =
                CallByName(plugin.p, L"ParseTag",
                           {Arg::String(tag.value), Arg::Object(nullptr), Arg::StringRef(reply)});
            EXPECT_TRUE(call.boolean()) << testing::PrintToString(std::wstring(tag.value));
        }
        for (const wchar_t* word : {L"/xzvs", L"/xzvad"}) {
            Bstr reply(L"host text");
            auto call = CallByName(
                plugin.p, L"ParseCommand",
                {Arg::String(word), Arg::String(L""), Arg::Object(nullptr), Arg::StringRef(reply)});
            EXPECT_EQ(call.hr, S_OK);
            EXPECT_NE(reply.str(), L"host text") << testing::PrintToString(std::wstring(word));
        }
    });
}

} // namespace
