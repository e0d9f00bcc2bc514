// The four chat commands as the host calls them. What the custom text file holds, and how its
// save and load meet the file system: custom_text/.

#include <gtest/gtest.h>

#include "tests/wine/expected_texts.h"
#include "tests/wine/conversation.h"
#include "tests/wine/host_support.h"

namespace {

using host::Conversation;
using host::kSongTitle;
using host::Reply;

using expected::kPlayerMessage;
using expected::kUnreachable;

// The same plug-in is asked twice, first with a player window and then, once the inner block has
// destroyed that window, without one. In the second case the command is still claimed, but the
// reply is emptied and one message box explains why.
TEST(Commands, AnnounceCurrentSong) {
    host::InFreshApartment([] {
        Conversation chat;
        {
            host::PlayerWindow player(kSongTitle);
            const Reply r = chat(L"/xzvs", L"ignored argument");
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_TRUE(r.claimed);
            // Only the artist and the song remain of kSongTitle. The bracketed album and the
            // bracketed ending are dropped.
            EXPECT_EQ(r.text, L"Some Artist - Some Song");
            EXPECT_TRUE(chat.watch.seen().empty());
        }
        const Reply r = chat(L"/xzvs");
        EXPECT_TRUE(r.claimed);
        EXPECT_EQ(r.text, L"");
        EXPECT_EQ(chat.watch.texts(), std::vector<std::wstring>{kPlayerMessage});
        EXPECT_EQ(chat.watch.seen()[0].caption, expected::kCaption);
    });
}

TEST(Commands, AnnounceWithTheSavedTemplate) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);

        Reply r = chat(L"/xzvc");
        EXPECT_TRUE(r.claimed);
        EXPECT_EQ(r.text, L"");
        EXPECT_EQ(chat.watch.texts(), std::vector<std::wstring>{kUnreachable});
        // Cleared so that the last check covers only the announcement made after the template was
        // saved.
        chat.watch.clear();

        chat(L"/xzvsettext", L"Now playing: %Title by %Artist");
        r = chat(L"/xzvc", L"ignored");
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_TRUE(r.claimed);
        // The line break at the end is not in the argument. The saved file ends with one too.
        EXPECT_EQ(r.text, L"Now playing: Some Song by Some Artist\r\n");
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// A template is saved first, so the player is the only thing missing. Comparing the whole list
// also rules out a second box about the template.
TEST(Commands, AnnounceWithTemplateWhilePlayerStoppedShowsOnlyThePlayerMessage) {
    host::InFreshApartment([] {
        Conversation chat;
        chat(L"/xzvsettext", L"Now playing: %Title by %Artist");
        const Reply r = chat(L"/xzvc");
        EXPECT_TRUE(r.claimed);
        EXPECT_EQ(r.text, L"");
        EXPECT_EQ(chat.watch.texts(), std::vector<std::wstring>{kPlayerMessage});
    });
}

TEST(Commands, PlaceholdersAreFilledInOnePass) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        // In the first two rows the song data itself contains a placeholder. Replacing %Artist and
        // then %Title would turn the first into "Art Song / Song", and the opposite order would
        // turn the second into "Song Art by Art". The other rows fix that letter case counts, that
        // repeats are filled, that a lone percent sign stays, and that a placeholder needs no word
        // end, so "%Titles" gives "Some Songs".
        const struct {
            const char* windowTitle;
            const wchar_t* templ;
            const wchar_t* announced;
        } cases[] = {
            {"Art %Title - [B] Song     [X]", L"%Artist / %Title", L"Art %Title / Song"},
            {"Art - [B] Song %Artist     [X]", L"%Title by %Artist", L"Song %Artist by Art"},
            {kSongTitle, L"%artist %TITLE %Title", L"%artist %TITLE Some Song"},
            {kSongTitle, L"%Artist and %Artist%Artist", L"Some Artist and Some ArtistSome Artist"},
            {kSongTitle, L"100% %%Title %Titles", L"100% %Some Song Some Songs"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.windowTitle);
            player.SetTitle(c.windowTitle);
            chat(L"/xzvsettext", c.templ);
            EXPECT_EQ(chat(L"/xzvc").text, std::wstring(c.announced) + L"\r\n");
        }
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(Commands, Advertisement) {
    host::InFreshApartment([] {
        Conversation chat;
        const Reply r = chat(L"/xzvad", L"whatever");
        EXPECT_EQ(r.hr, S_OK);
        // The command answers through the text alone and leaves the claim false. It needs neither
        // a player nor a saved template.
        EXPECT_FALSE(r.claimed);
        EXPECT_EQ(r.text, expected::kAdvertisement);
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(Commands, OnlyTheWholeCommandWordMatchesInAnyLetterCase) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        for (const wchar_t* word : {L"/XZVS", L"/xZvS", L"/xzvs"}) {
            const Reply r = chat(word);
            EXPECT_TRUE(r.claimed) << testing::PrintToString(std::wstring(word));
            EXPECT_EQ(r.text, L"Some Artist - Some Song");
        }
        EXPECT_EQ(chat(L"/XZVAD").text, expected::kAdvertisement);
        // The blank title leaves no song to find, in preparation for the check after the loop that
        // no message box appeared.
        player.SetTitle("");
        chat.watch.clear();
        // The last entry is built with an explicit length of 6 to keep its embedded null. A
        // comparison that stops at the null would take it for "/xzvs".
        const std::wstring others[] = {
            L"/xzvs ", L" /xzvs", L"/xzvq",        L"xzvs",
            L"/xzv",   L"",       L"/xzvsettextx", std::wstring(L"/xzvs\0", 6)};
        for (const std::wstring& word : others) {
            SCOPED_TRACE(testing::PrintToString(word));
            const Reply r = chat(word, L"arg");
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_FALSE(r.claimed);
            // A false claim alone would not tell these words from /xzvad, so the reply must also
            // be untouched.
            EXPECT_EQ(r.text, L"host text");
        }
        EXPECT_TRUE(chat.watch.seen().empty()) << "no lookup for a command that is not ours";
        // "/xzvsettextx" was sent with an argument, so a match on the beginning of the word would
        // have saved a template file here.
        EXPECT_FALSE(chat.file().has_value());
    });
}

} // namespace
