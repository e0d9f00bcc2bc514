// The form of a path that the file functions take: fully qualified or not, and the long form
// ("\\?\", "\\?\UNC\") from MAX_PATH characters on.

#include <gtest/gtest.h>

#include "core/long_path.h"

namespace {

using zorvan_core::ExtendedLengthPath;

// The refused forms lean on something else: "C:Plugins" and "C:" on the drive's current directory,
// "\Host\Plugins" on the current drive, the others on the current directory. A digit does not
// count as a drive letter.
TEST(IsFullyQualifiedPath, OnlyADriveWithItsRootOrADoubleSlashNamesAPlaceOnItsOwn) {
    const struct {
        std::u16string path;
        bool full;
    } cases[] = {
        {u"C:\\Host\\Plugins", true},
        {u"c:/Host", true},
        {u"\\\\server\\share", true},
        {u"//server/share", true},
        {u"\\\\?\\C:\\x", true},
        {u"Plugins", false},
        {u"..\\Plugins", false},
        {u"\\Host\\Plugins", false},
        {u"C:Plugins", false},
        {u"C:", false},
        {u"", false},
        {u"1:\\x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zorvan_core::IsFullyQualifiedPath(c.path), c.full) << c.full;
}

struct PathForm {
    std::u16string full, expected;
};

TEST(ExtendedLengthPath, TakesTheLongFormFromMaxPathOn) {
    const std::u16string at(256 - 3, u'x');    // "C:\" + 253 + "\a.t" reaches 260
    const std::u16string below(255 - 3, u'x'); // one shorter: 259
    // The last three rows already start with "\\?\" or "\\.\" and must come back unchanged
    // although they are long; a second prefix would spoil them.
    const PathForm cases[] = {
        {u"C:\\Host\\zvcustom.txt", u"C:\\Host\\zvcustom.txt"},
        {u"C:\\" + below + u"\\a.t", u"C:\\" + below + u"\\a.t"},
        {u"C:\\" + at + u"\\a.t", u"\\\\?\\C:\\" + at + u"\\a.t"},
        {u"\\\\server\\share\\" + at, u"\\\\?\\UNC\\server\\share\\" + at},
        {u"\\\\?\\C:\\" + at, u"\\\\?\\C:\\" + at},
        {u"\\\\?\\UNC\\server\\share\\" + at, u"\\\\?\\UNC\\server\\share\\" + at},
        {u"\\\\.\\pipe\\" + at, u"\\\\.\\pipe\\" + at},
    };
    for (const PathForm& c : cases) EXPECT_EQ(ExtendedLengthPath(c.full), c.expected);
    // Makes sure the second row really lies one character below the limit: 3 + 252 + 4 = 259. If
    // it were shorter, a limit that is off by one would go unnoticed.
    EXPECT_EQ((u"C:\\" + below + u"\\a.t").size(), 259u);
}

} // namespace
