// What the template file holds: the bytes a save writes in the ANSI code pages the tests run under
// (ANSI where it holds the text and reads back as such, UTF-8 with its mark otherwise), the files
// editors write, hand-edited files read whole, and a file that cannot be read.

#include <gtest/gtest.h>

#include "tests/wine/conversation.h"
#include "tests/wine/expected_texts.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using host::Conversation;
using host::kSongTitle;
using host::Reply;

using expected::kNoText;
using expected::kUnreachable;

// The steps share one directory and one message watch, so their order counts: two saves that show
// no message, then the refused one, whose message must be the first and only one seen.
TEST(TemplateFiles, SaveWritesTheTemplateAsOneAnsiLine) {
    host::InFreshApartment([] {
        Conversation chat;
        const Reply r = chat(L"/xzvsettext", L"Now playing: %Title by %Artist");
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_TRUE(r.claimed);
        EXPECT_EQ(r.text, L"");
        EXPECT_EQ(chat.file(), std::string("Now playing: %Title by %Artist\r\n"));
        // The template's 30 characters take one byte each, and the save adds CR LF.
        EXPECT_EQ(chat.file()->size(), 32u);

        // A second save replaces the file; blanks and placeholders stay as typed.
        EXPECT_TRUE(chat(L"/xzvsettext", L"  %Artist!  ").claimed);
        EXPECT_EQ(chat.file(), std::string("  %Artist!  \r\n"));
        // Nothing but the template is in the directory, so neither save left a temporary file
        // beside it.
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        // This has to come before the empty argument below, which does show a message.
        EXPECT_TRUE(chat.watch.seen().empty());

        // An empty argument only complains.
        const Reply empty = chat(L"/xzvsettext", L"");
        EXPECT_TRUE(empty.claimed);
        EXPECT_EQ(empty.text, L"");
        EXPECT_EQ(chat.watch.texts(), std::vector<std::wstring>{kNoText});
        // The refusal leaves the second save's bytes in place: the file is neither emptied nor
        // removed.
        EXPECT_EQ(chat.file(), std::string("  %Artist!  \r\n"));
    });
}

TEST(TemplateFiles, TextOutsideAsciiRoundTripsThroughTheAnsiCodePage) {
    host::InFreshApartment([] {
        Conversation chat;
        const std::wstring templ = L"\u00c9coute: %Title \u2014 %Artist \u00a9";
        const std::wstring artist = L"Bj\u00f6rk";
        if (host::FromAnsi(host::Ansi(templ)) != templ) GTEST_SKIP() << "not in this code page";
        // The announcement below shows what has to be taken from this title: the artist before the
        // dash, and the song without "[Post] " in front of it or the blanks and "[X]" behind it.
        host::PlayerWindow player(host::Ansi(artist + L" - [Post] J\u00f3ga     [X]"));
        chat(L"/xzvsettext", templ);
        // No mark is expected. In code page 1252 the text starts with C9 63, and in UTF-8 a C9
        // needs a byte from 80 to BF after it, so these bytes cannot be taken for UTF-8 when they
        // are read back.
        EXPECT_EQ(chat.file(), host::Ansi(templ) + "\r\n");
        EXPECT_EQ(chat(L"/xzvc").text, L"\u00c9coute: J\u00f3ga \u2014 Bj\u00f6rk \u00a9\r\n");
    });
}

// What a typed template is saved as, byte for byte, in the ANSI code pages the tests run under.
struct TemplateCase {
    const char* what;
    std::wstring templ;
    // The whole file, with the mark if there is one and the final CR LF. The announced text below
    // has no line end; the test adds it.
    std::string file;
    std::wstring announced; // with "Some Artist" and "Some Song"
};

// A \x escape takes in all the hex digits that follow it, so a literal is split where the next
// letter is one: "\xB3" "d" is two bytes, while "\xB3d" would be a single value too large for a
// char. The last row's character is a surrogate pair in the wide string but one four-byte
// sequence, F0 9F 8E B5, in the file.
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

// Taking the array by reference keeps its length N, so tables of different lengths come back as
// one type.
template <std::size_t N>
std::vector<TemplateCase> Cases(const TemplateCase (&table)[N]) {
    // A pointer does not convert to a TemplateCase, so the braces pick the vector's iterator-range
    // constructor, which copies the N rows.
    return {table, table + N};
}

std::vector<TemplateCase> TemplatesOfThisCodePage() {
    switch (GetACP()) {
    case 1252:
        return Cases(kTemplatesCodePage1252);
    case 932:
        return Cases(kTemplatesCodePage932);
    default:
        // With an empty list the test's loop would check no case at all, so the failure names the
        // code page that has no table.
        ADD_FAILURE() << "no table of template files for ANSI code page " << GetACP();
        return {};
    }
}

// Each case saves over the file of the one before and then announces from it, so both directions
// are checked: the exact bytes written, and that reading them gives the typed text back.
TEST(TemplateFiles, AreAnsiWhereTheCodePageHoldsThemAndReadsBackAndUtf8WithMarkOtherwise) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        for (const TemplateCase& c : TemplatesOfThisCodePage()) {
            SCOPED_TRACE(c.what);
            const Reply save = chat(L"/xzvsettext", c.templ);
            EXPECT_EQ(save.hr, S_OK);
            EXPECT_TRUE(save.claimed);
            EXPECT_EQ(chat.file(), c.file);
            // The CR LF that the save added is part of the template when it is read, so it ends
            // the announcement too.
            EXPECT_EQ(chat(L"/xzvc").text, c.announced + L"\r\n");
        }
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

std::string Utf16Le(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The files are written directly, not through a save, so the reader has to tell the encoding from
// the bytes alone. Line ends come out as they stand in the file: none is added where the file has
// none.
TEST(TemplateFiles, TheFilesEditorsWriteAreRead) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        // The UTF-16 BE rows give their length because they hold zero bytes, at which a plain
        // literal would end. Each is 22 bytes: the mark and ten two-byte units, for example the
        // note, a blank, the six of "%Title", CR and LF.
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
            // The same plug-in serves all the cases, so each announcement must come from the file
            // as it is now, not from a template kept from the case before.
            chat.writeFile(c.bytes);
            const Reply r = chat(L"/xzvc");
            EXPECT_TRUE(r.claimed);
            EXPECT_EQ(r.text, c.announced);
        }
        // ANSI bytes outside ASCII that are not UTF-8 are read in the ANSI code page, as they
        // always were.
        const struct {
            // Rows for another code page are passed over. None of the rows is valid UTF-8: C9 is
            // followed by "t", E9 by a blank, and 8D and B1 are continuation bytes that cannot
            // start a character.
            unsigned codePage;
            std::string bytes;
            std::wstring announced;
        } ansiFiles[] = {
            {1252, "\xC9t\xE9 %Title", L"\u00c9t\u00e9 Some Song"},
            {1252, "Caf\xE9 \x96 %Title\r\n", L"Caf\u00e9 \u2013 Some Song\r\n"},
            {932, "\x8D\xC4\x90\xB6 %Title", L"\u518d\u751f Some Song"},
            {932, "\xB1\xB2 %Title", L"\uff71\uff72 Some Song"},
        };
        int ansiRead = 0;
        for (const auto& f : ansiFiles) {
            if (f.codePage != GetACP()) continue;
            ++ansiRead;
            chat.writeFile(f.bytes);
            EXPECT_EQ(chat(L"/xzvc").text, f.announced);
        }
        // Under a code page without rows the loop would check nothing and still pass; the count
        // turns that into a failure.
        EXPECT_GT(ansiRead, 0) << "no ANSI files for code page " << GetACP();
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

// Unlike a save, an editor may leave several lines, bare LF breaks or no line end. All of it is
// template: placeholders are filled in on each line and the breaks are kept.
TEST(TemplateFiles, HandEditedTemplateFilesAreReadWhole) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        const struct {
            const char* file;
            const wchar_t* announced;
        } cases[] = {
            {"Line one %Artist\r\nLine two %Title\r\n",
             L"Line one Some Artist\r\nLine two Some Song\r\n"},
            {"no line break %Title", L"no line break Some Song"},
            {"unix\nbreaks %Artist\n", L"unix\nbreaks Some Artist\n"},
            {"", L""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            chat.writeFile(c.file);
            const Reply r = chat(L"/xzvc");
            EXPECT_TRUE(r.claimed);
            EXPECT_EQ(r.text, c.announced);
        }
        // An empty file is a template that announces nothing. Its reply, claimed with empty text,
        // is the same as for a file that cannot be read; the missing message is what tells them
        // apart.
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(TemplateFiles, AnUnreadableTemplateIsReportedAsUnreachable) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        chat(L"/xzvsettext", L"%Title");
        // A share mode of 0 makes other attempts to open the file fail until this handle is
        // closed. The save above has to come first, as OPEN_EXISTING needs a file.
        HANDLE held = CreateFileW(chat.dir.file(L"zvcustom.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const Reply locked = chat(L"/xzvc");
        // Closed before any further step: while it is open, the DeleteFileW below would fail and
        // the directory could not take the name.
        CloseHandle(held);
        EXPECT_TRUE(locked.claimed);
        EXPECT_EQ(locked.text, L"");

        // A directory where the file should be.
        DeleteFileW(chat.dir.file(L"zvcustom.txt").c_str());
        CreateDirectoryW(chat.dir.file(L"zvcustom.txt").c_str(), nullptr);
        const Reply directory = chat(L"/xzvc");
        EXPECT_TRUE(directory.claimed);
        EXPECT_EQ(directory.text, L"");
        // One message for each failed announcement. This is checked before the save below, so it
        // covers the two reads alone.
        EXPECT_EQ(chat.watch.texts(), (std::vector<std::wstring>{kUnreachable, kUnreachable}));
        // A save reports its failure to the host as an error, where an announcement claims the
        // command and shows a message.
        EXPECT_EQ(chat(L"/xzvsettext", L"x").hr, DISP_E_EXCEPTION);
        // The one name left is the directory made above, so the failed save left no temporary
        // file.
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
    });
}

} // namespace
