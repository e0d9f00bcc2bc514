// Tags and commands against a scripted player, registry and file system.

#include <gtest/gtest.h>

#include "announce/commands.h"
#include "announce/tags.h"
#include "fake_system.h"
#include "core/failure.h"
#include "core/plugin_state.h"

namespace {

using zorvan_announce::ExpandTag;
using zorvan_announce::RunCommand;

// From this title the tests expect artist "Some Artist" and song "Some Song": the bracketed album,
// the run of blanks and the suffix at the end must all be dropped.
const std::u16string kPlaying = u"Some Artist - [Some Album #03] Some Song     [Zorvan2000]";

// The texts the user sees, as they must read.
const std::u16string kPlayerMessage =
    u"Zorvan2000 is either not running or no song is being played";
const std::u16string kNoText = u"You have not entered a custom text!";
const std::u16string kUnreachable =
    u"It appears you have not set a custom announce text, or it is unreachable!";
const std::u16string kAdvertisement =
    u"I'm using Zorvan Now Playing V1.5 by Dovik https://zorvan.varnock.net/nowplaying";

// A command's reply that the plug-in claimed, with this text for the host; as an assertion, so
// that a failure names the step that made it.
testing::AssertionResult ClaimedWith(const zorvan_announce::CommandReply& reply,
                                     const std::u16string& text) {
    // A reply without a text does not equal an empty string, so a caller that passes u"" demands a
    // text that is present and empty.
    if (reply.result && reply.text == text) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "claimed " << reply.result << ", text " << testing::PrintToString(reply.text)
           << ", expected " << testing::PrintToString(text);
}

class Announce : public testing::Test {
protected:
    // The fake world and the plug-in state both outlive a test, so both are cleared here; a file
    // or message left by one test would otherwise reach the next. With this directory the custom
    // text is stored as C:\P\zvcustom.txt.
    void SetUp() override {
        fake::Reset();
        zorvan_core::State() = {};
        zorvan_core::State().PluginDir = u"C:\\P";
    }
    // Captions are left out, so a test can compare the whole list at once and thereby check the
    // number and order of messages as well as their words.
    std::vector<std::u16string> messages() const {
        std::vector<std::u16string> out;
        for (const auto& m : fake::world().messages) out.push_back(m.text);
        return out;
    }
};

TEST_F(Announce, TagsExpandFromThePlayerAndOnlyWholeTagsMatch) {
    fake::world().playerTitle = kPlaying;
    // Case is ignored, but the string must be the tag and nothing else: a leading blank, a missing
    // parenthesis or a NUL in eighth place gives nullopt. The explicit length 8 is what keeps that
    // NUL in the string.
    const std::pair<std::u16string, std::optional<std::u16string>> cases[] = {
        {u"(!XZVS)", u"Some Artist - Some Song"},
        {u"(!xzva)", u"Some Artist"},
        {u"(!XzVt)", u"Some Song"},
        {u" (!XZVS)", std::nullopt},
        {u"(!XZVS", std::nullopt},
        {u"(!XZVQ)", std::nullopt},
        {u"", std::nullopt},
        {std::u16string(u"(!XZVS)\0", 8), std::nullopt},
    };
    for (const auto& [tag, expected] : cases) {
        // The counter runs on through the loop, so only the difference counts. It also shows that
        // a string that is no tag leaves the player alone.
        const int readsBefore = fake::world().playerReads;
        EXPECT_EQ(ExpandTag(tag), expected);
        EXPECT_EQ(fake::world().playerReads - readsBefore, expected ? 1 : 0)
            << "one fresh read per tag";
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(Announce, FailedLookupGivesNotAvailableAfterOneMessage) {
    // No player window, an empty title and a title without an artist part must all end the same
    // way.
    for (const auto& title : {std::optional<std::u16string>(), std::optional<std::u16string>(u""),
                              std::optional<std::u16string>(u"Untitled")}) {
        fake::world().playerTitle = title;
        // Cleared for each title, so that the three messages counted below belong to the three
        // tags of this round.
        fake::world().messages.clear();
        for (const char16_t* tag : {u"(!XZVS)", u"(!XZVA)", u"(!XZVT)"})
            EXPECT_EQ(ExpandTag(tag), u"N/A");
        EXPECT_EQ(messages(), std::vector<std::u16string>(3, kPlayerMessage));
    }
}

TEST_F(Announce, CommandsAnswerAsTheHostExpects) {
    fake::world().playerTitle = kPlaying;
    struct Case {
        std::u16string command, argument;
        bool result;
        std::optional<std::u16string> text;
    };
    // Result and text are independent: the last row hands back a text although its result is
    // false. A trailing blank or a missing slash makes a command unknown, which gives false and no
    // text.
    const Case cases[] = {
        {u"/xzvs", u"", true, u"Some Artist - Some Song"},
        {u"/XZVS", u"ignored", true, u"Some Artist - Some Song"},
        {u"/xZvS", u"", true, u"Some Artist - Some Song"},
        {u"/xzvs ", u"", false, std::nullopt},
        {u"/xzvq", u"", false, std::nullopt},
        {u"xzvs", u"", false, std::nullopt},
        {u"", u"", false, std::nullopt},
        {u"/xzvad", u"", false, kAdvertisement},
    };
    for (const Case& c : cases) {
        const auto reply = RunCommand(c.command, c.argument);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.text, c.text);
    }
    EXPECT_TRUE(messages().empty());
}

// The steps build on one another and can't be reordered: the template saved in the third one is
// loaded by those after it, and the failed save at the end must leave it intact.
TEST_F(Announce, CustomTextRoundTripAndItsFailures) {
    // Before any template.
    EXPECT_TRUE(ClaimedWith(RunCommand(u"/xzvc", u""), u""));
    EXPECT_EQ(messages(), std::vector<std::u16string>{kUnreachable});
    EXPECT_EQ(fake::world().playerReads, 0) << "no lookup without a template";

    fake::world().messages.clear();
    EXPECT_TRUE(ClaimedWith(RunCommand(u"/xzvsettext", u""), u""));
    EXPECT_EQ(messages(), std::vector<std::u16string>{kNoText});
    // An empty argument is answered before anything is saved.
    EXPECT_TRUE(fake::world().files.empty());

    fake::world().messages.clear();
    EXPECT_TRUE(ClaimedWith(RunCommand(u"/XZVSETTEXT", u" Now playing: %Title by %Artist "), u""));
    // The blanks at both ends survive and a line end is added; the reply below carries that line
    // end too.
    EXPECT_EQ(fake::world().files.at(u"C:\\P\\zvcustom.txt"),
              " Now playing: %Title by %Artist \r\n");

    fake::world().playerTitle = kPlaying;
    EXPECT_TRUE(
        ClaimedWith(RunCommand(u"/xzvc", u""), u" Now playing: Some Song by Some Artist \r\n"));

    fake::world().playerTitle.reset();
    EXPECT_TRUE(ClaimedWith(RunCommand(u"/xzvc", u""), u""));
    // The list was last cleared before the save, so this also shows that the save and the first
    // expansion were silent.
    EXPECT_EQ(messages(), std::vector<std::u16string>{kPlayerMessage});

    // A failed save is the host call's failure, not a message.
    fake::world().messages.clear();
    fake::world().failWrites = true;
    EXPECT_THROW(RunCommand(u"/xzvsettext", u"new"), zorvan_core::PluginFailure);
    EXPECT_TRUE(messages().empty());
    // The fake throws before it stores anything, so the earlier template is still there.
    EXPECT_EQ(fake::world().files.at(u"C:\\P\\zvcustom.txt"),
              " Now playing: %Title by %Artist \r\n");
}

} // namespace
