// Text in every script: player titles from both kinds of window, and template files in the
// encodings the plug-in writes and the ones editors write.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "tests/wine/conversation.h"
#include "tests/wine/host_support.h"
#include "tools/host_kit/player_process.h"

namespace {

using host::Arg;
using host::CallByName;
using host::Command;
using host::Conversation;
using host::kSongTitle;
using host::Reply;
using host::UniqueBstr;
using host::WindowKind;

// Calls ParseTag by name with no object and a string passed by reference. That string starts as
// "host text", so a tag that leaves it alone is told apart from one that writes an empty text.
Reply Tag(_zorvan* plugin, const std::wstring& tag) {
    UniqueBstr reply(L"host text");
    auto call = CallByName(plugin, L"ParseTag",
                           {Arg::String(tag), Arg::Object(nullptr), Arg::StringRef(reply)});
    return {call.hr, call.boolean(), reply.str(), call.description};
}

// --- titles ----------------------------------------------------------------------------------

struct Song {
    std::string what;
    std::wstring artist, title;
    // Seventeen characters: five spaces and the twelve of "[Zorvan2000]". Overriding it with an
    // empty string makes the window title end with the song's title.
    std::wstring padding = L"     [Zorvan2000]"; // what the player shows after the title
    // The fixed middle part, " - [Album] ", is eleven characters long. The length helpers below
    // don't hard-code these numbers but measure the result of this method, so a change of layout
    // here carries through to them.
    std::wstring window() const { return artist + L" - [Album] " + title + padding; }
};

// A song whose window title is exactly length characters long.
Song OfWindowLength(const char* what, std::size_t length) {
    Song song{what, L"", L"Song"};
    // The artist is still empty here, so window() measures everything else: 11 + 4 for "Song" + 17
    // = 32. A length of 511 thus gives an artist of 479 letters. The subtraction is unsigned, so
    // length must be at least 32.
    song.artist.assign(length - song.window().size(), L'a');
    return song;
}

// The same, with the title running to the window title's very end: its last character is the
// first one lost when a read is cut short.
Song EndingInTheTitle(const char* what, std::size_t length) {
    Song song{what, L"Artist", L"", L""};
    // With the title still empty, window() is 6 + 11 = 17 characters. For 512 that makes 494 times
    // "x", and the closing "Z" brings the title to 495 and the window title to 512. A read that
    // stops at 511 would lose just the "Z", which differs from the letters before it. The length
    // must be at least 18.
    song.title.assign(length - song.window().size() - 1, L'x');
    song.title += L'Z';
    return song;
}

// The first read of the plug-in takes 511 characters; the cases around it cost a second read,
// and a longer one may cost a third.
std::vector<Song> ScriptSongs() {
    // Lengths count wchar_t units, so a character beyond the Basic Multilingual Plane takes two.
    // The two long songs with 300 and 400 letters come to 300 + 11 + 400 + 17 = 728, well past the
    // first read.
    return {
        {"Cyrillic", L"\u041a\u0438\u043d\u043e",
         L"\u0417\u0432\u0435\u0437\u0434\u0430 \u043f\u043e \u0438\u043c\u0435\u043d\u0438 "
         L"\u0421\u043e\u043b\u043d\u0446\u0435"},
        {"CJK", L"\u5742\u672c\u9f8d\u4e00",
         L"\u6226\u5834\u306e\u30e1\u30ea\u30fc\u30af\u30ea\u30b9\u30de\u30b9"},
        {"beyond the Basic Multilingual Plane", L"\U0001F3B5 Band \U0001D11E", L"Smile \U0001F600"},
        {"Latin-1", L"Bj\u00f6rk Gu\u00f0mundsd\u00f3ttir", L"J\u00f3ga \u00e9t\u00e9"},
        {"Cyrillic, longer than the first read", std::wstring(300, L'\u0430'),
         std::wstring(400, L'\u0442')},
        {"Latin-1, longer than the first read", std::wstring(300, L'\u00e4'),
         std::wstring(400, L'\u00f8')},
        OfWindowLength("510 characters", 510),
        OfWindowLength("511 characters", 511),
        OfWindowLength("512 characters", 512),
        EndingInTheTitle("511 characters, the title to the end", 511),
        EndingInTheTitle("512 characters, the title to the end", 512),
        EndingInTheTitle("1,023 characters, the title to the end", 1023),
        EndingInTheTitle("1,024 characters, the title to the end", 1024),
        EndingInTheTitle("2,049 characters, the title to the end", 2049),
    };
}

// The player's window: one on this thread, or the stand-in player in a process of its own.
class Player {
public:
    // Players are held and destroyed through std::unique_ptr<Player>, so the destructor has to be
    // virtual for the window or process member of the derived class to be released.
    virtual ~Player() = default;
    virtual bool Play(const std::wstring& title) = 0;
};

class WindowHere : public Player {
public:
    // The title "starting" is only a placeholder until the first call of Play.
    explicit WindowHere(WindowKind kind) : window_(kind, L"starting") {}
    bool Play(const std::wstring& title) override {
        window_.SetTitle(title);
        // SetTitle gives this class no result to pass on; the bool matters for the player in
        // another process.
        return true;
    }

private:
    host::PlayerWindow window_;
};

class PlayerElsewhere : public Player {
public:
    explicit PlayerElsewhere(WindowKind kind) : process_(kind) {}
    bool Play(const std::wstring& title) override { return process_.Play(title); }

private:
    host_kit::PlayerProcess process_;
};

// Holds a factory instead of a player, so that a player comes into being only when its turn in the
// loop comes. The kind must agree with the one the factory passes on, because the test uses it to
// decide which songs an ANSI window can show.
struct PlayerSetup {
    const char* what;
    WindowKind kind;
    std::function<std::unique_ptr<Player>()> make;
};

const PlayerSetup kPlayers[] = {
    {"Unicode window", WindowKind::Unicode,
     [] { return std::make_unique<WindowHere>(WindowKind::Unicode); }},
    {"ANSI window", WindowKind::Ansi,
     [] { return std::make_unique<WindowHere>(WindowKind::Ansi); }},
    {"Unicode player process", WindowKind::Unicode,
     [] { return std::make_unique<PlayerElsewhere>(WindowKind::Unicode); }},
    {"ANSI player process", WindowKind::Ansi,
     [] { return std::make_unique<PlayerElsewhere>(WindowKind::Ansi); }},
};

TEST(Scripts, EveryTitleComesThroughTheTagsAndTheCommandExactly) {
    host::InFreshApartment([] {
        // One plug-in serves all four players in turn, so it has to cope with the player's window
        // being replaced by one of another kind.
        auto plugin = host::CreatePlugin();
        host::MessageBoxWatch watch;
        int ansiCasesRun = 0;
        for (const PlayerSetup& setup : kPlayers) {
            SCOPED_TRACE(setup.what);
            // Owned by the loop body, so this player is destroyed before the next setup makes its
            // own.
            const std::unique_ptr<Player> player = setup.make();
            for (const Song& song : ScriptSongs()) {
                // An ANSI window holds only what its code page holds; the rest is not a title
                // such a player can show.
                if (setup.kind == WindowKind::Ansi && !host::AnsiHoldsExactly(song.window()))
                    continue;
                // Counted so that the test can't pass with every ANSI case skipped. The songs made
                // by the two length helpers are plain ASCII and should fit whatever the ANSI code
                // page; the Cyrillic ones, for example, are skipped under 1252.
                if (setup.kind == WindowKind::Ansi) ++ansiCasesRun;
                SCOPED_TRACE(song.what);
                // A failed assertion returns from the whole lambda, since the replies below would
                // mean nothing without the title in place.
                ASSERT_TRUE(player->Play(song.window()));
                // The album and the padding must be gone from the replies: "Artist - [Album] xZ"
                // is expected back as "Artist - xZ".
                const std::wstring both = song.artist + L" - " + song.title;
                const struct {
                    const wchar_t* tag;
                    std::wstring text;
                } tags[] = {
                    {L"(!XZVS)", both}, {L"(!XZVA)", song.artist}, {L"(!XZVT)", song.title}};
                for (const auto& t : tags) {
                    const Reply r = Tag(plugin.get(), t.tag);
                    EXPECT_EQ(r.hr, S_OK);
                    EXPECT_TRUE(r.claimed);
                    EXPECT_EQ(r.text, t.text) << testing::PrintToString(std::wstring(t.tag));
                }
                // The command has to give the same text as the first tag.
                const Reply announce = Command(plugin.get(), L"/xzvs");
                EXPECT_TRUE(announce.claimed);
                EXPECT_EQ(announce.text, both);
            }
        }
        EXPECT_GT(ansiCasesRun, 0);
        // A message box would block a host's user, so none may have appeared for any song.
        EXPECT_TRUE(watch.seen().empty());
    });
}

// --- template files --------------------------------------------------------------------------

// What a typed template is saved as, byte for byte, in the ANSI code pages the tests run under.
struct TemplateCase {
    const char* what;
    std::wstring templ;
    // Includes the line end that the save adds, and the mark EF BB BF where the template is stored
    // as UTF-8.
    std::string file;
    // Leaves out the closing line end, which the test appends before it compares.
    std::wstring announced; // with "Some Artist" and "Some Song"
};

// One character outside the code page moves the whole file to UTF-8: in the Polish row the o with
// acute alone would fit as F3, but its neighbours don't. "Caf\xE9 " stays ANSI because E9 followed
// by a space is not valid UTF-8. Some literals are split since a hex escape takes in every hex
// digit after it, so "\xB3" directly before "d" would be read as one escape.
const TemplateCase kTemplatesCodePage1252[] = {
    {"ASCII", L"Now playing: %Title by %Artist", "Now playing: %Title by %Artist\r\n",
     L"Now playing: Some Song by Some Artist"},
    {"Western European, all in the code page", L"Caf\u00e9 \u2013 \u2018%Title\u2019 \u00a9",
     "Caf\xE9 \x96 \x91%Title\x92 \xA9\r\n", L"Caf\u00e9 \u2013 \u2018Some Song\u2019 \u00a9"},
    // C3 A9 in code page 1252 would read back as the UTF-8 of "\u00e9".
    {"ANSI bytes that are UTF-8", L"\u00c3\u00a9 %Title", "\xEF\xBB\xBF\xC3\x83\xC2\xA9 %Title\r\n",
     L"\u00c3\u00a9 Some Song"},
    // Best fit would write "a8", "L\xF3" "dz" and "A-": other letters, silently.
    {"best fit: a with macron, infinity", L"\u0101\u221e %Title",
     "\xEF\xBB\xBF\xC4\x81\xE2\x88\x9E %Title\r\n", L"\u0101\u221e Some Song"},
    {"best fit: Polish letters beside one in the code page", L"\u0141\u00f3d\u017a %Title",
     "\xEF\xBB\xBF\xC5\x81\xC3\xB3"
     "d\xC5\xBA %Title\r\n",
     L"\u0141\u00f3d\u017a Some Song"},
    {"best fit: full-width A, minus sign", L"\uff21\u2212%Title",
     "\xEF\xBB\xBF\xEF\xBC\xA1\xE2\x88\x92%Title\r\n", L"\uff21\u2212Some Song"},
    {"notes", L"\u266a %Artist \u2013 %Title \u266a",
     "\xEF\xBB\xBF\xE2\x99\xAA %Artist \xE2\x80\x93 %Title \xE2\x99\xAA\r\n",
     L"\u266a Some Artist \u2013 Some Song \u266a"},
    {"beyond the Basic Multilingual Plane", L"\U0001F3B5 %Title",
     "\xEF\xBB\xBF\xF0\x9F\x8E\xB5 %Title\r\n", L"\U0001F3B5 Some Song"},
};

// The same character can fall on the other side here: the note is 81 F4 in this code page and
// needs no mark, while e with acute now forces UTF-8. In the Japanese row "\x81u" and "\x81v" are
// two-byte characters, the corner brackets, whose second bytes 75 and 76 happen to be ASCII
// letters.
const TemplateCase kTemplatesCodePage932[] = {
    {"ASCII", L"Now playing: %Title by %Artist", "Now playing: %Title by %Artist\r\n",
     L"Now playing: Some Song by Some Artist"},
    {"Japanese, all in the code page", L"\u518d\u751f\u4e2d %Artist\u300c%Title\u300d",
     "\x8D\xC4\x90\xB6\x92\x86 %Artist\x81u%Title\x81v\r\n",
     L"\u518d\u751f\u4e2d Some Artist\u300cSome Song\u300d"},
    {"a note, in the code page", L"\u266a %Title", "\x81\xF4 %Title\r\n", L"\u266a Some Song"},
    // Half-width katakana C3 B1 would read back as the UTF-8 of "\u00f1".
    {"ANSI bytes that are UTF-8", L"\uff83\uff71 %Title",
     "\xEF\xBB\xBF\xEF\xBE\x83\xEF\xBD\xB1 %Title\r\n", L"\uff83\uff71 Some Song"},
    // Best fit would write "Cafe" and a backslash for the yen sign.
    {"best fit: e with acute", L"Caf\u00e9 %Title",
     "\xEF\xBB\xBF"
     "Caf\xC3\xA9 %Title\r\n",
     L"Caf\u00e9 Some Song"},
    {"best fit: yen sign", L"\u00a5100 %Title",
     "\xEF\xBB\xBF\xC2\xA5"
     "100 %Title\r\n",
     L"\u00a5100 Some Song"},
    {"beyond the Basic Multilingual Plane", L"\U0001F3B5 %Title",
     "\xEF\xBB\xBF\xF0\x9F\x8E\xB5 %Title\r\n", L"\U0001F3B5 Some Song"},
};

template <std::size_t N>
std::vector<TemplateCase> Cases(const TemplateCase (&table)[N]) {
    // Copies the rows, so that tables of different lengths come back as one type.
    return {table, table + N};
}

std::vector<TemplateCase> TemplatesOfThisCodePage() {
    switch (GetACP()) {
    case 1252:
        return Cases(kTemplatesCodePage1252);
    case 932:
        return Cases(kTemplatesCodePage932);
    default:
        // ADD_FAILURE records the failure without returning, which a function with a result needs.
        // The empty list then lets the caller's loop run through without cases, but the test still
        // fails.
        ADD_FAILURE() << "no table of template files for ANSI code page " << GetACP();
        return {};
    }
}

TEST(TemplateFiles, AreAnsiWhereTheCodePageHoldsThemAndReadsBackAndUtf8WithMarkOtherwise) {
    host::InFreshApartment([] {
        // Shared by all the cases, so each save replaces the template of the case before it.
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        for (const TemplateCase& c : TemplatesOfThisCodePage()) {
            SCOPED_TRACE(c.what);
            const Reply save = chat(L"/xzvsettext", c.templ);
            EXPECT_EQ(save.hr, S_OK);
            EXPECT_TRUE(save.claimed);
            EXPECT_EQ(chat.file(), c.file);
            // The file's line end is part of the announcement, so "%Title\r\n" gives "Some
            // Song\r\n".
            EXPECT_EQ(chat(L"/xzvc").text, c.announced + L"\r\n");
        }
        // After all the saves only the template itself may be left in the directory, with no
        // temporary file beside it.
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// Writes each UTF-16 unit low byte first: U+266A becomes 6A 26, and U+1F3B5, stored as the pair
// D83C DFB5, becomes 3C D8 B5 DF. It adds no mark; the callers put FF FE in front.
std::string Utf16Le(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

TEST(TemplateFiles, TheFilesEditorsWriteAreRead) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        // The UTF-16 BE rows pass their length, 22 bytes, because building a string from the bare
        // literal would stop at the first zero byte, after only four. Line ends are expected back
        // just as the file has them, including a lone "\n" or none at all.
        const struct {
            const char* what;
            std::string bytes;
            std::wstring announced;
        } cases[] = {
            {"UTF-8 with mark", "\xEF\xBB\xBF\xE2\x99\xAA %Title \xD0\x96\r\n",
             L"\u266a Some Song \u0416\r\n"},
            {"UTF-8 with mark, no line end", "\xEF\xBB\xBF%Artist \xF0\x9F\x8E\xB5",
             L"Some Artist \U0001F3B5"},
            {"UTF-16 LE with mark", "\xFF\xFE" + Utf16Le(L"\u266a %Title\r\n"),
             L"\u266a Some Song\r\n"},
            {"UTF-16 LE, two lines", "\xFF\xFE" + Utf16Le(L"%Artist\n\U0001F3B5"),
             L"Some Artist\n\U0001F3B5"},
            // Notepad's "UTF-16 BE".
            {"UTF-16 BE with mark",
             std::string("\xFE\xFF\x26\x6A\x00 \x00%\x00T\x00i\x00t\x00l\x00"
                         "e\x00\r\x00\n",
                         22),
             L"\u266a Some Song\r\n"},
            {"UTF-16 BE, beyond the BMP",
             std::string("\xFE\xFF\xD8\x3C\xDF\xB5\x00 \x00%\x00"
                         "A\x00r\x00t\x00i\x00s\x00t",
                         22),
             L"\U0001F3B5 Some Artist"},
            {"ANSI", "Plain %Artist\r\n", L"Plain Some Artist\r\n"},
            // Notepad's "UTF-8", the default since Windows 10 1903: no mark.
            {"UTF-8 without mark", "\xE2\x99\xAA %Artist \xE2\x80\x93 %Title",
             L"\u266a Some Artist \u2013 Some Song"},
            {"UTF-8 without mark, two lines", "%Title\r\n\xD0\x96\xF0\x9F\x8E\xB5\r\n",
             L"Some Song\r\n\u0416\U0001F3B5\r\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The file changes behind the plug-in's back, with no /xzvsettext in between, so the
            // command has to announce what is on disk now.
            chat.writeFile(c.bytes);
            const Reply r = chat(L"/xzvc");
            EXPECT_TRUE(r.claimed);
            EXPECT_EQ(r.text, c.announced);
        }
        // ANSI bytes outside ASCII that are not UTF-8 are read in the ANSI code page, as they
        // always were.
        const struct {
            // The code page these bytes are meant for. The same byte means different characters
            // elsewhere: B1 is half-width katakana in 932 but a plus-minus sign in 1252.
            unsigned codePage;
            std::string bytes;
            std::wstring announced;
        } ansiFiles[] = {
            {1252, "\xC9t\xE9 %Title", L"\u00c9t\u00e9 Some Song"},
            {1252, "Caf\xE9 \x96 %Title\r\n", L"Caf\u00e9 \u2013 Some Song\r\n"},
            {932, "\x8D\xC4\x90\xB6 %Title", L"\u518d\u751f Some Song"},
            {932, "\xB1\xB2 %Title", L"\uff71\uff72 Some Song"},
        };
        // Counts the rows that ran, so that a code page without any rows fails below instead of
        // passing unnoticed.
        int ansiRead = 0;
        for (const auto& f : ansiFiles) {
            if (f.codePage != GetACP()) continue;
            ++ansiRead;
            chat.writeFile(f.bytes);
            EXPECT_EQ(chat(L"/xzvc").text, f.announced);
        }
        EXPECT_GT(ansiRead, 0) << "no ANSI files for code page " << GetACP();
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(TemplateFiles, AReplacedTemplateStaysHidden) {
    host::InFreshApartment([] {
        Conversation chat;
        // The file has to exist before it can be hidden.
        chat(L"/xzvsettext", L"old");
        ASSERT_TRUE(SetFileAttributesW(chat.path().c_str(), FILE_ATTRIBUTE_HIDDEN));
        // The first template is plain ASCII; the second is outside code page 1252, so there the
        // two saves cover both encodings. The attribute is set only once, so it must survive two
        // replacements in a row.
        for (const wchar_t* templ : {L"new %Title", L"\u65b0 %Title \u266a"}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(templ)));
            EXPECT_TRUE(chat(L"/xzvsettext", templ).claimed);
            // Masked, because other attributes such as the archive bit may change with a save.
            EXPECT_EQ(GetFileAttributesW(chat.path().c_str()) & FILE_ATTRIBUTE_HIDDEN,
                      static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
        }
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(TemplateFiles, ATemplateOpenInAnEditorStillReads) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        chat(L"/xzvsettext", L"\u266a %Title");
        // An editor that holds the file open for writing and lets others read it.
        zorvan_win32::UniqueHandle editor(CreateFileW(chat.path().c_str(),
                                                      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                      nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(editor);
        // Sharing has to agree both ways: the editor allows readers, but the plug-in's own open
        // must also tolerate a handle with write access, or Windows refuses it with a sharing
        // violation. The editor's handle stays open until the lambda ends, and is closed before
        // chat is destroyed.
        const Reply r = chat(L"/xzvc");
        EXPECT_TRUE(r.claimed);
        EXPECT_EQ(r.text, L"\u266a Some Song\r\n");
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(TemplateFiles, ASaveWaitsForAProgramThatHoldsTheFileForAMoment) {
    host::InFreshApartment([] {
        Conversation chat;
        chat(L"/xzvsettext", L"old");
        // A manual-reset event, not yet set, that tells this thread when the reader has made its
        // attempt to open the file.
        zorvan_win32::UniqueHandle opened(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // A reader that lets others read but not rename, as a virus scanner might open it.
        std::thread reader([&] {
            zorvan_win32::UniqueHandle held(CreateFileW(chat.path().c_str(), GENERIC_READ,
                                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                        nullptr));
            // Set only after the open, so that the save below starts while the file is held.
            SetEvent(opened.get());
            // The save has to outlast these 200 milliseconds. The handle closes when the lambda
            // returns, and until then the missing FILE_SHARE_DELETE keeps the file from being
            // renamed or replaced.
            Sleep(200);
        });
        WaitForSingleObject(opened.get(), INFINITE);
        const Reply save = chat(L"/xzvsettext", L"\U0001F3B5 %Title");
        // Joined before the checks, because the thread uses chat and opened by reference, and
        // destroying a std::thread that is still joinable ends the program.
        reader.join();
        EXPECT_EQ(save.hr, S_OK);
        // The new template must be there in full: waiting must not end in the old text or in a
        // reported success without a write.
        EXPECT_EQ(chat.file(), "\xEF\xBB\xBF\xF0\x9F\x8E\xB5 %Title\r\n");
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

} // namespace
