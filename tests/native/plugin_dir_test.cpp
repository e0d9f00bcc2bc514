/*
 * Checks how a raw registry value becomes the plug-in directory. PluginDirFromRegistry turns the
 * value into a directory or nullopt; GetPluginDir takes the value from the fake system and either
 * stores a complete path in the shared state or shows a message and leaves the state as it was.
 * There is no fixture, so a test that calls GetPluginDir has to reset the fake and the state
 * itself.
 */
#include <gtest/gtest.h>

#include "fake_system.h"
#include "core/plugin_dir.h"
#include "core/plugin_state.h"

namespace {

using zorvan_core::PluginDirFromRegistry;
using Outcome = zorvan_sys::RegistryValue::Outcome;

struct RegistryCase {
    const char* name;
    zorvan_sys::RegistryValue value;
    std::optional<std::u16string> dir;
};

TEST(PluginDirFromRegistry, ReadsOnlyStringsAndNeverBeyondTheData) {
    // 403 characters take 806 bytes, so a reader with a small fixed buffer would cut this
    // directory short.
    const std::u16string longDir = u"C:\\" + std::u16string(400, u'd');
    // The number in each value is the registry type: only 1 (string) and 2 (expandable string) are
    // accepted, and only type 2 has its %NAME% references resolved. The explicit lengths keep the
    // NULs in the data. The text ends at the first NUL or, where there is none, at the end of the
    // data.
    const RegistryCase cases[] = {
        {"key missing", {Outcome::KeyMissing, 0, u""}, std::nullopt},
        {"value missing", {Outcome::ValueMissing, 0, u""}, std::nullopt},
        {"string",
         {Outcome::Read, 1, std::u16string(u"C:\\Host\\Plugins\0", 16)},
         u"C:\\Host\\Plugins"},
        {"without terminator", {Outcome::Read, 1, u"C:\\Host\\Plugins"}, u"C:\\Host\\Plugins"},
        {"trailing separator kept",
         {Outcome::Read, 1, std::u16string(u"C:\\P\\\0", 6)},
         u"C:\\P\\"},
        {"blanks kept", {Outcome::Read, 1, std::u16string(u" C:\\P \0", 7)}, u" C:\\P "},
        {"ends at the first NUL",
         {Outcome::Read, 1, std::u16string(u"C:\\P\0junk\0", 10)},
         u"C:\\P"},
        {"longer than 255 bytes", {Outcome::Read, 1, longDir + u'\0'}, longDir},
        {"expandable", {Outcome::Read, 2, std::u16string(u"%ROOT%\\P\0", 9)}, u"<ROOT>\\P"},
        {"empty", {Outcome::Read, 1, std::u16string(u"\0", 1)}, std::nullopt},
        {"empty without terminator", {Outcome::Read, 1, u""}, std::nullopt},
        {"dword", {Outcome::Read, 4, std::u16string(u"\1\0\0\0", 4)}, std::nullopt},
        {"binary", {Outcome::Read, 3, u"C:\\P"}, std::nullopt},
        {"multi-string", {Outcome::Read, 7, std::u16string(u"C:\\P\0\0", 6)}, std::nullopt},
        {"any script",
         {Outcome::Read, 1, u"C:\\M\u00FCsik \u041C\u0443\u0437\u044B\u043A\u0430 \U0001F3B5"},
         u"C:\\M\u00FCsik \u041C\u0443\u0437\u044B\u043A\u0430 \U0001F3B5"},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PluginDirFromRegistry(c.value), c.dir);
    }
}

TEST(GetPluginDir, ANamelessReplyShowsTheMessageAndKeepsTheDirectory) {
    fake::Reset();
    zorvan_core::State() = {};
    fake::world().registry = {Outcome::Read, 1, u"C:\\First"};
    zorvan_core::GetPluginDir();
    EXPECT_EQ(zorvan_core::State().PluginDir, u"C:\\First");
    EXPECT_TRUE(fake::world().messages.empty());

    // The state is deliberately not reset here: the directory from the first call is what the
    // failed one must keep.
    fake::world().registry = {Outcome::KeyMissing, 0, u""};
    zorvan_core::GetPluginDir();
    EXPECT_EQ(zorvan_core::State().PluginDir, u"C:\\First");
    // An assertion that stops the test, since the lines below read the first message.
    ASSERT_EQ(fake::world().messages.size(), 1u);
    EXPECT_EQ(fake::world().messages[0].text,
              u"Error accessing registry, plugin dir cannot be defined, custom announce text may "
              u"not function properly.");
    EXPECT_EQ(fake::world().messages[0].caption, u"Ambrelin");
}

TEST(GetPluginDir, ARelativeDirectoryIsResolvedOnceAndAFullOneKeptAsStored) {
    // A relative directory is made complete when it is stored, so a later change of the current
    // directory can't move it. Trailing blanks and separators of a complete one stay.
    const struct {
        std::u16string stored, kept;
    } cases[] = {
        {u"Plugins", u"C:\\Host\\Plugins"},
        {u"\\Quibbel2\\Plugins", u"C:\\Quibbel2\\Plugins"},
        {u"C:\\Quibbel2\\Plugins ", u"C:\\Quibbel2\\Plugins "},
        {u"\\\\server\\share\\", u"\\\\server\\share\\"},
    };
    for (const auto& c : cases) {
        fake::Reset();
        zorvan_core::State() = {};
        fake::world().registry = {Outcome::Read, 1, c.stored};
        zorvan_core::GetPluginDir();
        EXPECT_EQ(zorvan_core::State().PluginDir, c.kept);
        EXPECT_TRUE(fake::world().messages.empty());
    }
}

} // namespace
