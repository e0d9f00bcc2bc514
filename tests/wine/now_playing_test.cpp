// The three tags expand from the player's window title, read anew on every call.

#include <gtest/gtest.h>

#include "tests/wine/expected_texts.h"
#include "tests/wine/host_support.h"

namespace {

using host::Arg;
using host::CallByName;
using host::UniqueBstr;

using expected::kPlayerMessage;

// Passes no conversation window. The reply goes in by reference, so after the call it holds either
// the expansion or whatever the caller had put there.
host::CallResult ParseTag(_zorvan* plugin, const std::wstring& tag, UniqueBstr& reply) {
    return CallByName(plugin, L"ParseTag",
                      {Arg::String(tag), Arg::Object(nullptr), Arg::StringRef(reply)});
}

// What the host sees after one call: the content of sResult, and the returned boolean that says
// whether the plug-in took the text as its tag.
struct Expansion {
    std::wstring text;
    bool claimed = false;
};

// One tag through IDispatch, with the host's string in sResult beforehand.
Expansion Expand(_zorvan* plugin, const std::wstring& tag) {
    // The starting text tells the outcomes apart: a tag left alone keeps "host text", while a tag
    // expanded to nothing gives an empty string.
    UniqueBstr reply(L"host text");
    auto call = ParseTag(plugin, tag, reply);
    EXPECT_EQ(call.hr, S_OK) << call.description;
    EXPECT_EQ(call.value.vt, VT_BOOL);
    return {reply.str(), call.boolean()};
}

// One window title with the two parts expected from it. The expected text of the song tag has no
// field, since the test joins it from artist and title.
struct TitleCase {
    const char* windowTitle;
    const wchar_t* artist;
    const wchar_t* title;
};

// The whole song title is kept: only the player's padding of up to three blanks goes.
const TitleCase kTitles[] = {
    {"Some Artist - [Some Album #03] Some Song     [Zorvan2000]", L"Some Artist", L"Some Song"},
    {"Some Artist - [Some Album #03] Some Song  [Zorvan2000]", L"Some Artist", L"Some Song"},
    {"Intro] Song     [X]", L"Intro] Song     [X]", L"Song"},
    {"A - [B] T1] T2     [X]", L"A", L"T1] T2"},
    {"[Live] Artist - [Album] Song     [X]", L"[Live] Artist", L"Song"},
    {"A - [B] ABC", L"A", L"ABC"},
    {"A - [B]     [X]", L"A", L""},
    {" - [Album] Song     [X]", L"", L"Song"},
};

// One plug-in and one player window serve all the titles, so a result kept from the row before
// would show up as a mismatch in the next.
TEST(NowPlaying, EachTagExpandsFromTheWindowTitle) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        host::PlayerWindow player(kTitles[0].windowTitle);
        host::MessageBoxWatch watch;
        for (const TitleCase& c : kTitles) {
            SCOPED_TRACE(c.windowTitle);
            player.SetTitle(c.windowTitle);
            const std::wstring artist = c.artist, title = c.title;
            const Expansion song = Expand(plugin.get(), L"(!XZVS)");
            EXPECT_TRUE(song.claimed);
            // The separator is expected even beside an empty part: "A - [B]     [X]" gives "A - ",
            // and " - [Album] Song     [X]" gives " - Song".
            EXPECT_EQ(song.text, artist + L" - " + title);
            const Expansion a = Expand(plugin.get(), L"(!XZVA)");
            EXPECT_TRUE(a.claimed);
            EXPECT_EQ(a.text, artist);
            const Expansion t = Expand(plugin.get(), L"(!XZVT)");
            EXPECT_TRUE(t.claimed);
            EXPECT_EQ(t.text, title);
        }
        // The watch has been open across all the rows, so this also proves that an empty artist or
        // an empty title counts as a song and brings up no message.
        EXPECT_TRUE(watch.seen().empty());
    });
}

// Mixed case within one tag is covered as well as all lower case, so folding just the first letter
// or trying two fixed spellings would not be enough.
TEST(NowPlaying, TagsMatchInAnyLetterCase) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        host::PlayerWindow player("Some Artist - [Some Album #03] Some Song     [Zorvan2000]");
        const struct {
            const wchar_t* tag;
            const wchar_t* text;
        } cases[] = {{L"(!xzvs)", L"Some Artist - Some Song"},
                     {L"(!XzVs)", L"Some Artist - Some Song"},
                     {L"(!xzva)", L"Some Artist"},
                     {L"(!xZvT)", L"Some Song"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(c.tag)));
            const Expansion e = Expand(plugin.get(), c.tag);
            EXPECT_TRUE(e.claimed);
            EXPECT_EQ(e.text, c.text);
        }
    });
}

TEST(NowPlaying, OtherTextIsNotClaimedAndNeverLooksForThePlayer) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        host::MessageBoxWatch watch; // no player window: a lookup would show a message
        // Near misses: a blank before or after, a missing bracket, an unknown or extra letter,
        // nothing at all. The last entry is built with a length of 8, the seven characters of the
        // tag plus an embedded NUL, so a comparison that stops at the NUL would claim it by
        // mistake.
        const std::wstring notTags[] = {L" (!XZVS)",
                                        L"(!XZVS",
                                        L"(!XZVQ)",
                                        L"",
                                        L"(!XZVS) ",
                                        L"(!XZVSX)",
                                        std::wstring(L"(!XZVS)\0", 8)};
        for (const std::wstring& text : notTags) {
            SCOPED_TRACE(testing::PrintToString(text));
            const Expansion e = Expand(plugin.get(), text);
            EXPECT_FALSE(e.claimed);
            // A text that is not claimed must leave the host's string as it was, because the host
            // may go on to use it.
            EXPECT_EQ(e.text, L"host text");
        }
        // A std::wstring cannot stand for a null string, so this case is called directly instead
        // of through the list. It must be answered like the empty one.
        UniqueBstr reply(L"host text");
        auto call = CallByName(plugin.get(), L"ParseTag",
                               {Arg::NullString(), Arg::Object(nullptr), Arg::StringRef(reply)});
        EXPECT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.value.vt, VT_BOOL);
        EXPECT_FALSE(call.boolean());
        EXPECT_EQ(reply.str(), L"host text");
        EXPECT_TRUE(watch.seen().empty());
    });
}

// Goes through the ways a lookup can fail, in an order that also puts a failure before and after a
// successful read.
TEST(NowPlaying, NoSongGivesNotAvailableAfterOneMessagePerTag) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        host::MessageBoxWatch watch;
        auto expectOneMessagePerTag = [&](const char* situation) {
            SCOPED_TRACE(situation);
            for (const wchar_t* tag : {L"(!XZVS)", L"(!XZVA)", L"(!XZVT)"}) {
                // Cleared before each tag so that the count below belongs to one call. Without it
                // the second tag would already see two messages.
                watch.clear();
                const Expansion e = Expand(plugin.get(), tag);
                EXPECT_TRUE(e.claimed);
                EXPECT_EQ(e.text, L"N/A");
                // An assertion rather than an expectation, because the lines below index the first
                // message. It leaves the lambda, not the whole test.
                ASSERT_EQ(watch.seen().size(), 1u);
                EXPECT_EQ(watch.seen()[0].caption, expected::kCaption);
                EXPECT_EQ(watch.seen()[0].text, kPlayerMessage);
                EXPECT_EQ(watch.seen()[0].buttons, std::vector<std::wstring>{L"OK"});
                EXPECT_FALSE(watch.seen()[0].icon);
            }
        };
        // No player window has been created yet in this test.
        expectOneMessagePerTag("player not running");
        {
            // The window lives only to the end of this block, and its destruction is what sets up
            // the last situation, a player closed after a song was read.
            host::PlayerWindow player("");
            expectOneMessagePerTag("empty title");
            player.SetTitle("A - [B no closing bracket");
            expectOneMessagePerTag("title without \"] \"");
            // Failed lookups leave nothing behind: the next song is read normally.
            player.SetTitle("Some Artist - [Some Album #03] Some Song     [Zorvan2000]");
            EXPECT_EQ(Expand(plugin.get(), L"(!XZVS)").text, L"Some Artist - Some Song");
        }
        expectOneMessagePerTag("player closed after a song was read");
    });
}

// Both calls go to the same object while the window stays the same and only its title changes. The
// second call asks for the song tag, so a stale artist would be noticed as well as a stale title.
TEST(NowPlaying, EveryCallReadsTheCurrentTitle) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        host::PlayerWindow player("First - [Album] One     [X]");
        EXPECT_EQ(Expand(plugin.get(), L"(!XZVT)").text, L"One");
        player.SetTitle("Second - [Album] Two     [X]");
        EXPECT_EQ(Expand(plugin.get(), L"(!XZVS)").text, L"Second - Two");
    });
}

TEST(NowPlaying, TitleTextOutsideAsciiComesThroughTheAnsiCodePage) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        const std::wstring artist = L"Bj\u00f6rk Gu\u00f0mundsd\u00f3ttir";
        const std::wstring title = L"J\u00f3ga \u00e9t\u00e9";
        host::PlayerWindow player(host::Ansi(artist + L" - [Homogenic] " + title + L"     [X]"));
        // A code page without these letters would already have altered the title before the
        // plug-in could read it, so the comparison would say nothing about the plug-in. The skip
        // leaves only the lambda, which has nothing else to do.
        if (!host::AnsiHoldsExactly(artist + title)) GTEST_SKIP() << "not in this ANSI code page";
        EXPECT_EQ(Expand(plugin.get(), L"(!XZVA)").text, artist);
        EXPECT_EQ(Expand(plugin.get(), L"(!XZVT)").text, title);
    });
}

} // namespace

namespace {

// Guards against a fixed buffer or a length limit anywhere between the window title and the reply.
TEST(NowPlaying, TitlesOfAHundredThousandCharactersAreReadWhole) {
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        // The window title comes to 50000 + 11 for " - [Album] " + 49980 + 17 for the padding and
        // the player's name, 100008 characters in all. Different letters for the two parts show at
        // once if the cut falls in the wrong place.
        const std::string artist(50000, 'a'), title(49980, 't');
        const std::string window = artist + " - [Album] " + title + "     [Zorvan2000]";
        ASSERT_GE(window.size(), 100000u);
        host::PlayerWindow player("starting");
        player.SetTitle(window);
        // Proves that the window really holds the whole text, so a short reply below can be blamed
        // on the plug-in and not on the test's own window.
        ASSERT_EQ(GetWindowTextLengthA(player.handle()), static_cast<int>(window.size()));
        host::MessageBoxWatch watch;
        EXPECT_EQ(Expand(plugin.get(), L"(!XZVA)").text,
                  std::wstring(artist.begin(), artist.end()));
        EXPECT_EQ(Expand(plugin.get(), L"(!XZVT)").text, std::wstring(title.begin(), title.end()));
        EXPECT_TRUE(watch.seen().empty());
    });
}

} // namespace
