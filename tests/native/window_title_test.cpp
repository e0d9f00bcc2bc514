/*
 * Runs SplitWindowTitle over a table of window texts and then over one title of 100,000
 * characters. Each row holds the text, whether a split is expected, and the artist and title it
 * must give; a row that expects no split ends after the first comparison. Together the rows pin
 * down where the artist ends, where the title starts and how much of the tail is cut.
 */
#include <gtest/gtest.h>

#include "nowplaying/window_title.h"

namespace {

using zorvan_nowplaying::SplitWindowTitle;

struct TitleCase {
    std::u16string window;
    bool ok;
    std::u16string artist;
    std::u16string title;
};

TEST(WindowTitle, SplitsIntoArtistAndTitle) {
    // Without " - [" the whole text is the artist, as in the "Intro]" row. Seven blanks before
    // "[X]" leave two in the title, while a single blank keeps "[X]" itself.
    const TitleCase cases[] = {
        {u"Some Artist - [Some Album #03] Some Song     [Zorvan2000]", true, u"Some Artist",
         u"Some Song"},
        {u"Some Artist - [Some Album #03] Some Song  [Zorvan2000]", true, u"Some Artist",
         u"Some Song"},
        {u"Intro] Song     [X]", true, u"Intro] Song     [X]", u"Song"},
        {u"A - [B] T1] T2     [X]", true, u"A", u"T1] T2"},
        {u"[Live] Artist - [Album] Song     [X]", true, u"[Live] Artist", u"Song"},
        {u"A - [B] ABC", true, u"A", u"ABC"},
        {u"A - [B]     [X]", true, u"A", u""},
        {u" - [B] Song  [X]", true, u"", u"Song"},
        // Only the player's padding (at most three blanks) is removed, never the song's own text.
        {u"A - [B] Song       [X]", true, u"A", u"Song  "},
        {u"A - [B] S  [X]", true, u"A", u"S"},
        {u"A - [B] Song", true, u"A", u"Song"},
        {u"A - [B]  Song [X]", true, u"A", u" Song [X]"},
        // The first "] " after " - [" starts the title, even inside the album part.
        {u"A - [B] C] D  [X]", true, u"A", u"C] D"},
        {u"A - [B - [C] D  [X]", true, u"A", u"D"},
        {u"A - [B no closing bracket", false, u"", u""},
        {u"A - [B]no blank  [X]", false, u"", u""},
        {u"] before - [B no closing", false, u"", u""},
        {u"Just a window", false, u"", u""},
        {u"", false, u"", u""},
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.window.begin(), c.window.end())));
        const auto song = SplitWindowTitle(c.window);
        // Must be an ASSERT, as the lines below dereference the optional.
        ASSERT_EQ(song.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(song->artist, c.artist);
        EXPECT_EQ(song->title, c.title);
    }
}

TEST(WindowTitle, LongTitlesAreKeptWhole) {
    const std::u16string song(100000, u'x');
    const auto split = SplitWindowTitle(u"A - [B] " + song + u"   [X]");
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->title, song);
}

} // namespace
