// UTF-8 and UTF-16 as the custom text file holds them: conversions that keep every text whole
// and turn what is not well-formed into replacement characters.

#include <gtest/gtest.h>

#include "core/text_encoding.h"

namespace {

using zorvan_core::FromUtf8;
using zorvan_core::ToUtf8;

TEST(Utf8, EveryUtf16TextComesBackWhole) {
    // Lone and reversed surrogates have to survive as well, so ToUtf8 can't replace them with
    // U+FFFD. U+FEFF is kept as a character here and not dropped as a mark.
    const std::u16string texts[] = {
        u"",
        u"ASCII %Artist",
        u"\u00E9\u0416\u6226",
        u"\U0001F3B5 \U00010000 \U0010FFFF",
        u"\uFFFD\uFEFF",
        std::u16string(1, u'\xD83C'),                     // lone high surrogate
        std::u16string(1, u'\xDFB5') + u"x",              // lone low surrogate
        std::u16string{u'\xDFB5', u'\xD83C'},             // a pair the wrong way round
        std::u16string{u'a', u'\xD83C', u'\xD83C', u'b'}, // two high surrogates
    };
    for (const std::u16string& text : texts) EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    // The round trip alone would pass with any reversible encoding, so the exact bytes are checked
    // too.
    EXPECT_EQ(ToUtf8(u"\U0001F3B5"), "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(ToUtf8(u"\u00E9\u20AC"), "\xC3\xA9\xE2\x82\xAC");
}

struct BadUtf8 {
    const char* what;
    std::string bytes;
    std::u16string text;
};

TEST(Utf8, EachByteThatBeginsNoWellFormedSequenceBecomesOneReplacement) {
    // After a failure the decoder moves on by one byte and tries again. In E6 88 the lead lacks
    // its third byte and 88 can't begin a sequence, which makes two replacements; in E6 78 only E6
    // is replaced and "x" is kept.
    const BadUtf8 cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated at the end", "a\xE6\x88", u"a\uFFFD\uFFFD"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead", "\xFF\xFE", u"\uFFFD\uFFFD"},
        {"interrupted", "\xE6x", u"\uFFFDx"},
    };
    for (const BadUtf8& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FromUtf8(c.bytes), c.text);
    }
}

TEST(Utf16Le, ReadsPairsAndReplacesAnOddLastByte) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes. Each pair of bytes has its low byte first, so 16 04 is
    // U+0416.
    EXPECT_EQ(zorvan_core::FromUtf16Le("A\x00\x16\x04\x3C\xD8\xB5\xDF"s), u"A\u0416\U0001F3B5");
    EXPECT_EQ(zorvan_core::FromUtf16Le("A\x00z"s), u"A\uFFFD");
    EXPECT_EQ(zorvan_core::FromUtf16Le(""), u"");
}

TEST(Utf16Be, ReadsPairsAndReplacesAnOddLastByte) {
    using namespace std::string_literals;
    // The literal is split because "A" is a hex digit: written in one piece, "\x00A" would be a
    // single character.
    EXPECT_EQ(zorvan_core::FromUtf16Be("\x00"
                                       "A\x04\x16\xD8\x3C\xDF\xB5"s),
              u"A\u0416\U0001F3B5");
    EXPECT_EQ(zorvan_core::FromUtf16Be("\x00"
                                       "Az"s),
              u"A\uFFFD");
    // Empty input gives empty text, not a replacement character.
    EXPECT_EQ(zorvan_core::FromUtf16Be(""), u"");
}

} // namespace
