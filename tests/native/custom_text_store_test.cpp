#include <gtest/gtest.h>

#include "announce/custom_text_store.h"
#include "fake_system.h"
#include "core/failure.h"
#include "core/plugin_state.h"

namespace {

using zorvan_announce::ExpandTemplate;

struct ExpandCase {
    std::u16string templ, artist, title, expected;
};

TEST(ExpandTemplate, FillsEachPlaceholderInOnePass) {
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

class CustomTextStore : public testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        zorvan_core::State() = {};
    }
};

TEST_F(CustomTextStore, SavesAnsiTextWithCrLfNextToThePluginDir) {
    zorvan_core::State().PluginDir = u"C:\\Host\\Plugins";
    EXPECT_EQ(zorvan_announce::CustomTextPath(), u"C:\\Host\\Plugins\\zvcustom.txt");
    zorvan_announce::SaveCustomText(u"Now playing: %Title by %Artist \u00E9\u4E00");
    EXPECT_EQ(fake::world().files.at(u"C:\\Host\\Plugins\\zvcustom.txt"),
              "Now playing: %Title by %Artist \xE9?\r\n");
    EXPECT_EQ(zorvan_announce::LoadCustomText(), u"Now playing: %Title by %Artist \u00E9?\r\n");
}

TEST_F(CustomTextStore, WithoutPluginDirNothingIsTouched) {
    EXPECT_THROW(zorvan_announce::SaveCustomText(u"x"), zorvan_core::PluginFailure);
    EXPECT_THROW(zorvan_announce::LoadCustomText(), zorvan_core::PluginFailure);
    EXPECT_TRUE(fake::world().files.empty());
}

TEST_F(CustomTextStore, LoadsTheWholeFileAsItIs) {
    zorvan_core::State().PluginDir = u"D:";
    fake::world().files[u"D:\\zvcustom.txt"] = std::string("line 1\r\nline 2\nno end", 21);
    EXPECT_EQ(zorvan_announce::LoadCustomText(), u"line 1\r\nline 2\nno end");
    fake::world().files[u"D:\\zvcustom.txt"] = "";
    EXPECT_EQ(zorvan_announce::LoadCustomText(), u"");
}

} // namespace
