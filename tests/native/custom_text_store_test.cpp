/*
 * Checks the custom announce text on its way from the template to the file and back: filling in
 * placeholders, choosing an encoding on save, recognising one on load, building the path and
 * reporting failures. Expansion and encoding are tested as plain functions on tables of cases. The
 * fixture's tests go through the plug-in state, which supplies the directory, and the in-memory
 * files of the fake system. Save and load must arrive at the same path, or a stored text would not
 * be found again. Failure descriptions are compared in full, so a change of wording has to be made
 * here as well.
 */
#include <gtest/gtest.h>

#include "announce/custom_text_store.h"
#include "core/custom_text_file/custom_text_file_failure.h"
#include "fake_system.h"
#include "core/failure.h"
#include "core/plugin_state.h"

namespace {

using zorvan_announce::ExpandTemplate;

// Rows give the artist before the title, while the first template uses them the other way round,
// so swapped arguments would show.
struct ExpandCase {
    std::u16string templ, artist, title, expected;
};

TEST(ExpandTemplate, FillsEachPlaceholderInOnePass) {
    // Placeholders are case-sensitive and have no closing percent sign. In "%%Title%" with title
    // "T" the first % begins no placeholder and is copied, "%Title" becomes "T", and the last % is
    // copied, which gives "%T%". An incomplete name such as "%Titl" stays as it is.
    const ExpandCase cases[] = {
        {u"Now playing: %Title by %Artist\r\n", u"Some Artist", u"Some Song",
         u"Now playing: Some Song by Some Artist\r\n"},
        {u"%Artist and %Artist", u"A", u"T", u"A and A"},
        {u"%artist %TITLE %Titl", u"A", u"T", u"%artist %TITLE %Titl"},
        {u"no placeholders %", u"A", u"T", u"no placeholders %"},
        {u"%%Title%", u"A", u"T", u"%T%"},
        {u"%Artist%Title", u"A", u"T", u"AT"},
        // Inserted text is never scanned again.
        {u"%Artist - %Title", u"50% %Title", u"%Artist", u"50% %Title - %Artist"},
        {u"", u"A", u"T", u""},
        {u"%Title", u"", u"", u""},
    };
    for (const ExpandCase& c : cases)
        EXPECT_EQ(ExpandTemplate(c.templ, c.artist, c.title), c.expected);
}

// The plug-in directory is left unset here: tests that need a path set their own, and the one
// about a missing directory relies on finding none.
class CustomTextStore : public testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        zorvan_core::State() = {};
    }
};

TEST_F(CustomTextStore, SavesNextToThePluginDirAndLoadsBackExactly) {
    zorvan_core::State().PluginDir = u"C:\\Host\\Plugins";
    EXPECT_EQ(zorvan_announce::CustomTextPathInPluginDir(), u"C:\\Host\\Plugins\\zvcustom.txt");
    // U+4E00 is outside the fake's ANSI code page, so the whole text is written as UTF-8 with a
    // mark. That is why U+00E9 takes the two bytes C3 A9 and not the single byte E9.
    zorvan_announce::SaveCustomText(u"Now playing: %Title by %Artist \u00E9\u4E00");
    EXPECT_EQ(fake::world().files.at(u"C:\\Host\\Plugins\\zvcustom.txt"),
              "\xEF\xBB\xBFNow playing: %Title by %Artist \xC3\xA9\xE4\xB8\x80\r\n");
    // The mark is taken off again on load, but the line end added by the save stays in the text.
    EXPECT_EQ(zorvan_announce::LoadCustomText(),
              u"Now playing: %Title by %Artist \u00E9\u4E00\r\n");
}

// The text is given without a line end and the bytes with one, since the encoder appends it even
// to an empty text.
struct EncodeCase {
    const char* what;
    std::u16string text;
    std::string bytes;
};

// The fake's ANSI code page is Latin-1.
TEST(CustomTextFile, IsAnsiWhereverTheCodePageHoldsTheTextAndUtf8WithMarkOtherwise) {
    // ANSI is chosen only if the code page holds every character and the bytes would be read back
    // as ANSI. U+00C3 U+00A9 would be the bytes C3 A9, which are also UTF-8 for U+00E9, so that
    // text is saved with a mark as C3 83 C2 A9. U+00C3 before "x" gives C3 78, which is not UTF-8,
    // and stays ANSI. A mark matters only at the very start.
    const EncodeCase cases[] = {
        {"plain ASCII", u"%Artist - %Title", "%Artist - %Title\r\n"},
        {"ANSI letters", u"Caf\u00E9 %Title", "Caf\xE9 %Title\r\n"},
        {"empty", u"", "\r\n"},
        {"line breaks kept", u"a\r\nb", "a\r\nb\r\n"},
        {"CJK", u"\u6226\u5834", "\xEF\xBB\xBF\xE6\x88\xA6\xE5\xA0\xB4\r\n"},
        {"beyond the BMP", u"\U0001F3B5", "\xEF\xBB\xBF\xF0\x9F\x8E\xB5\r\n"},
        {"one character outside", u"\u00E9\u2013", "\xEF\xBB\xBF\xC3\xA9\xE2\x80\x93\r\n"},
        // ANSI bytes that begin like a mark would load as another encoding.
        {"ANSI starting like a UTF-8 mark", u"\u00EF\u00BB\u00BFx",
         "\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBFx\r\n"},
        {"ANSI starting like a UTF-16 mark", u"\u00FF\u00FEx", "\xEF\xBB\xBF\xC3\xBF\xC3\xBEx\r\n"},
        {"ANSI starting like a UTF-16 BE mark", u"\u00FE\u00FFx",
         "\xEF\xBB\xBF\xC3\xBE\xC3\xBFx\r\n"},
        {"ANSI with a mark later on", u"x\u00FF\u00FE", "x\xFF\xFE\r\n"},
        // ANSI bytes that are themselves UTF-8 would load as other text.
        {"ANSI bytes that are UTF-8", u"\u00C3\u00A9", "\xEF\xBB\xBF\xC3\x83\xC2\xA9\r\n"},
        {"ANSI bytes that are UTF-8 further on", u"Caf\u00C3\u00A9!",
         "\xEF\xBB\xBF"
         "Caf\xC3\x83\xC2\xA9!\r\n"},
        {"ANSI bytes that only begin like UTF-8", u"\u00C3x", "\xC3x\r\n"},
        {"ANSI bytes of an encoded surrogate", u"\u00ED\u00A0\u0080", "\xED\xA0\x80\r\n"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = zorvan_announce::EncodeCustomTextFile(c.text);
        EXPECT_EQ(bytes, c.bytes);
        // Ties the encoder to the decoder: if either changes its rule for telling encodings apart
        // alone, a text could be stored as one kind and loaded as another.
        EXPECT_EQ(zorvan_announce::DecodeCustomTextFile(bytes), c.text + u"\r\n");
    }
}

// Used for reading only, because the decoder also accepts forms that the encoder does not write,
// such as UTF-16 or a file without a final line end.
struct DecodeCase {
    const char* what;
    std::string bytes;
    std::u16string text;
};

// A complete mark decides first. Without one, bytes that are well-formed UTF-8 throughout and not
// just ASCII are read as UTF-8, and anything else as ANSI. A single bad byte therefore turns the
// whole file to ANSI: C3 A9 FF loads as three characters. After a UTF-8 mark the encoding is
// settled, and a bad byte becomes U+FFFD instead.
TEST(CustomTextFile, ReadsEachKindAnEditorWrites) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes of the UTF-16 rows; a plain literal would end at the first
    // one. For the little-endian pair, 3C D8 B5 DF is read as D83C DFB5, which is U+1F3B5. An odd
    // last byte becomes one U+FFFD.
    const DecodeCase cases[] = {
        {"ANSI", "Caf\xE9\r\n", u"Caf\u00E9\r\n"},
        {"ANSI without a line end", "x", u"x"},
        {"UTF-8 with mark", "\xEF\xBB\xBF\xD0\x96 %Title\r\n", u"\u0416 %Title\r\n"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", u""},
        {"UTF-16 LE with mark", "\xFF\xFE\x16\x04 \x00\r\x00\n\x00"s, u"\u0416 \r\n"},
        {"UTF-16 LE pair", "\xFF\xFE\x3C\xD8\xB5\xDF"s, u"\U0001F3B5"},
        {"UTF-16 LE odd length", "\xFF\xFEx\x00y"s, u"x\uFFFD"},
        {"UTF-16 LE mark alone", "\xFF\xFE", u""},
        {"UTF-16 BE with mark", "\xFE\xFF\x04\x16\x00 \x00\r\x00\n"s, u"\u0416 \r\n"},
        {"UTF-16 BE pair", "\xFE\xFF\xD8\x3C\xDF\xB5"s, u"\U0001F3B5"},
        {"UTF-16 BE odd length", "\xFE\xFF\x00x\x00"s, u"x\uFFFD"},
        {"UTF-16 BE mark alone", "\xFE\xFF", u""},
        {"partial UTF-8 mark is ANSI", "\xEF\xBBx", u"\u00EF\u00BBx"},
        {"UTF-8 without mark", "\xE2\x99\xAA %Artist \xE2\x80\x93 %Title\r\n",
         u"\u266A %Artist \u2013 %Title\r\n"},
        {"UTF-8 without mark, four bytes", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"UTF-8 without mark, highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"ASCII alone is ANSI", "%Title\r\n", u"%Title\r\n"},
        {"UTF-8 cut short is ANSI", "x\xE2\x99", u"x\u00E2\u0099"},
        {"overlong two bytes (lead C0) is ANSI", "\xC0\xAF", u"\u00C0\u00AF"},
        {"overlong two bytes (lead C1) is ANSI", "\xC1\xBF", u"\u00C1\u00BF"},
        {"overlong three bytes is ANSI", "\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
        {"overlong four bytes is ANSI", "\xF0\x8F\xBF\xBF", u"\u00F0\u008F\u00BF\u00BF"},
        {"an encoded surrogate is ANSI", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
        {"beyond U+10FFFF is ANSI", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
        {"UTF-8 then a stray byte is ANSI", "\xC3\xA9\xFF", u"\u00C3\u00A9\u00FF"},
        {"invalid UTF-8 after a mark",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b\xC3",
         u"a\uFFFDb\uFFFD"},
    };
    // The trace names the row in a failure, since the texts themselves are hard to tell apart in
    // the output.
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zorvan_announce::DecodeCustomTextFile(c.bytes), c.text);
    }
}

struct PathCase {
    std::u16string pluginDir, fileName;
};

TEST_F(CustomTextStore, TheFileFunctionsGetTheFullPathInItsLongFormWhenItNeedsOne) {
    // Long enough that the file name tips the balance: "C:\" and 250 characters are 253, still
    // below 260, but "\zvcustom.txt" adds 13 and makes 266. The limit must thus be checked on the
    // full file path, not on the directory.
    const std::u16string deep(250, u'd');
    // A relative directory is resolved before its length is judged and before the prefix goes on,
    // because Windows does not resolve relative names behind "\\?\". The last row shows both
    // steps. For a network path, "\\?\UNC\" takes the place of the two leading backslashes.
    const PathCase cases[] = {
        {u"C:\\Host\\Plugins", u"C:\\Host\\Plugins\\zvcustom.txt"},
        {u"Plugins", u"C:\\Host\\Plugins\\zvcustom.txt"},
        {u"\\\\server\\share", u"\\\\server\\share\\zvcustom.txt"},
        {u"C:\\" + deep, u"\\\\?\\C:\\" + deep + u"\\zvcustom.txt"},
        {u"\\\\server\\share\\" + deep, u"\\\\?\\UNC\\server\\share\\" + deep + u"\\zvcustom.txt"},
        {deep, u"\\\\?\\C:\\Host\\" + deep + u"\\zvcustom.txt"},
    };
    for (const PathCase& c : cases) {
        zorvan_core::State().PluginDir = c.pluginDir;
        EXPECT_EQ(zorvan_announce::CustomTextPathForFileCalls(), c.fileName);
    }
    // The fake looks files up by their exact path string, so the load below succeeds only if it
    // uses the same long form as the save.
    zorvan_core::State().PluginDir = u"C:\\" + deep;
    zorvan_announce::SaveCustomText(u"x");
    EXPECT_EQ(fake::world().files.count(u"\\\\?\\C:\\" + deep + u"\\zvcustom.txt"), 1u);
    EXPECT_EQ(zorvan_announce::LoadCustomText(), u"x\r\n");
}

TEST_F(CustomTextStore, WithoutPluginDirNothingIsTouched) {
    // The fake would accept this save, so the exception has to come from the missing directory,
    // before any file call.
    EXPECT_THROW(zorvan_announce::SaveCustomText(u"x"), zorvan_core::PluginFailure);
    EXPECT_THROW(zorvan_announce::LoadCustomText(), zorvan_core::PluginFailure);
    EXPECT_TRUE(fake::world().files.empty());
}

TEST_F(CustomTextStore, LoadsTheWholeFileAsItIs) {
    // The path is joined with a separator, which turns the bare drive into D:\zvcustom.txt.
    zorvan_core::State().PluginDir = u"D:";
    // The length 21 covers the whole text: 8 + 7 + 6 characters. Mixed line ends come back
    // unchanged, and a missing last one is not added on load.
    fake::world().files[u"D:\\zvcustom.txt"] = std::string("line 1\r\nline 2\nno end", 21);
    EXPECT_EQ(zorvan_announce::LoadCustomText(), u"line 1\r\nline 2\nno end");
    // An empty file is a valid, empty text; only a file that is not there makes the load fail.
    fake::world().files[u"D:\\zvcustom.txt"] = "";
    EXPECT_EQ(zorvan_announce::LoadCustomText(), u"");
}

// A failed save is the host's failed call: an HRESULT that is a failure (also where Windows gave
// no error code, whose HRESULT_FROM_WIN32 would be S_OK) and a description in the words a user
// can act on, written out here as the user must read them.
TEST_F(CustomTextStore, AFailedSaveIsAFailedCallInTheUsersWords) {
    using zorvan_core::CustomTextCause;
    const std::u16string start = u"The custom announce text could not be saved: D:\\zvcustom.txt";
    // The cause picks the sentence, not the error number: error 5 appears with four causes and
    // four different texts. An unknown cause shows the number instead. The HRESULT holds the error
    // in its low 16 bits below 0x8007, so 1295, which is 0x50F, gives 0x8007050F.
    const struct {
        unsigned long error;
        CustomTextCause cause;
        std::int32_t hresult;
        std::u16string description;
    } cases[] = {
        {5, CustomTextCause::FileDenied, static_cast<std::int32_t>(0x80070005u),
         start + u". Access to the file is denied: your account may not change or replace it."},
        {5, CustomTextCause::FolderDenied, static_cast<std::int32_t>(0x80070005u),
         start + u". Access to its folder is denied: your account may not create files there."},
        {32, CustomTextCause::HeldElsewhere, static_cast<std::int32_t>(0x80070020u),
         start + u". Another program has the file open; close it there and try again."},
        {3, CustomTextCause::FolderMissing, static_cast<std::int32_t>(0x80070003u),
         start + u". Its folder, the plug-in directory, does not exist."},
        {112, CustomTextCause::DiskFull, static_cast<std::int32_t>(0x80070070u),
         start + u". The disk is full."},
        {1295, CustomTextCause::QuotaUsedUp, static_cast<std::int32_t>(0x8007050Fu),
         start + u". Your disk quota is used up: free some of your space there and try again."},
        {19, CustomTextCause::WriteProtected, static_cast<std::int32_t>(0x80070013u),
         start + u". The disk is write-protected."},
        {5, CustomTextCause::ReadOnly, static_cast<std::int32_t>(0x80070005u),
         start + u". The file is marked read-only; clear that in its properties to change it."},
        {5, CustomTextCause::IsFolder, static_cast<std::int32_t>(0x80070005u),
         start +
             u". That name belongs to a folder, not to a file, so no text can be written to it."},
        {29, CustomTextCause::Unknown, static_cast<std::int32_t>(0x8007001Du),
         start + u" (Windows error 29)."},
        {0, CustomTextCause::Unknown, zorvan_core::kFailUnexpected, start + u" (Windows error 0)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        fake::Reset();
        zorvan_core::State().PluginDir = u"D:";
        // The old text is put in place so that the check after the catch can show that a failed
        // save leaves it untouched.
        fake::world().files[u"D:\\zvcustom.txt"] = "old\r\n";
        fake::world().failWrites = true;
        fake::world().writeError = c.error;
        fake::world().writeCause = c.cause;
        try {
            zorvan_announce::SaveCustomText(u"new");
            // Without this line a save that returned normally would pass unnoticed, as the checks
            // sit in the handler. It records the failure and lets the remaining rows run.
            ADD_FAILURE() << "the save did not fail";
        } catch (const zorvan_core::PluginFailure& failure) {
            EXPECT_EQ(failure.hresult(), c.hresult);
            // The sign bit marks an HRESULT as a failure. This check also catches a row whose
            // expected value is itself a success code.
            EXPECT_LT(failure.hresult(), 0);
            EXPECT_EQ(failure.description(), c.description);
        }
        EXPECT_EQ(fake::world().files.at(u"D:\\zvcustom.txt"), "old\r\n");
    }
}

// The load's failures say what failed the same way; the command turns them into its message.
TEST_F(CustomTextStore, AFailedLoadSaysWhatFailed) {
    // No file has been put into the fresh world, so the load fails with error 2, which gives
    // 0x80070002 and, its cause being unknown, the number in the text.
    zorvan_core::State().PluginDir = u"D:";
    try {
        zorvan_announce::LoadCustomText();
        ADD_FAILURE() << "the load did not fail";
    } catch (const zorvan_core::PluginFailure& failure) {
        EXPECT_EQ(failure.hresult(), static_cast<std::int32_t>(0x80070002u));
        EXPECT_EQ(failure.description(),
                  u"The custom announce text file could not be opened: D:\\zvcustom.txt "
                  u"(Windows error 2).");
    }
}

} // namespace
