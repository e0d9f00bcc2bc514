// Initialize reads the host's plug-in directory from HKLM\SOFTWARE\Varnock\Quibbel2 "PluginDir";
// the directory shows where "/xzvsettext" stores the template.

#include <gtest/gtest.h>

#include <functional>

#include "tests/wine/expected_texts.h"
#include "tests/wine/host_support.h"

namespace {

using host::Arg;
using host::CallByName;
using host::UniqueBstr;

using expected::kRegistryMessage;

// Returns the raw result without judging it, so a caller can look at the HRESULT and the boolean
// separately.
host::CallResult Initialize(_zorvan* plugin) {
    return CallByName(plugin, L"Initialize",
                      {Arg::Long(1), Arg::String(L"me@example.org"), Arg::Object(nullptr)});
}

// Initialize as a host calls it: a successful call that answers true, whatever the registry
// holds; as an assertion, so that a failure shows where it was called.
testing::AssertionResult Initializes(_zorvan* plugin) {
    const host::CallResult init = Initialize(plugin);
    if (init.hr == S_OK && init.boolean()) return testing::AssertionSuccess(); // VT_BOOL, true
    return testing::AssertionFailure()
           << "Initialize gave HRESULT 0x" << std::hex << init.hr << std::dec << ", type "
           << init.value.vt << ", " << (init.boolean() ? "true" : "false");
}

// Saves a template through the command and says whether it landed in dir.
bool SavesInto(_zorvan* plugin, const std::wstring& dir) {
    // The answer is judged by the file and not by the reply, which is therefore ignored here.
    UniqueBstr reply;
    auto save = CallByName(plugin, L"ParseCommand",
                           {Arg::String(L"/xzvsettext"), Arg::String(L"marker %Title"),
                            Arg::Object(nullptr), Arg::StringRef(reply)});
    const auto bytes = host::ReadBytes(dir + L"\\zvcustom.txt");
    // A missing file gives an empty optional, which compares unequal to any string, so it counts
    // as not saved. The stored text is the argument followed by CR LF.
    return save.hr == S_OK && bytes == std::string("marker %Title\r\n");
}

// Runs body in a fresh apartment with a plug-in that has read temp's directory from the host key,
// and the key gone again since: only what the plug-in kept can lead a save there.
void WithDirReadThenKeyGone(const host::TempDir& temp,
                            const std::function<void(zorvan_win32::ComPtr<_zorvan>&)>& body) {
    // The key has to exist before Initialize and be gone before the body runs. If Initialize
    // fails, the assertion leaves the lambda and the body is not run at all.
    host::host_key::SetPluginDir(temp.path());
    host::InFreshApartment([&] {
        auto plugin = host::CreatePlugin();
        ASSERT_TRUE(Initialize(plugin.get()).boolean());
        host::host_key::Remove();
        body(plugin);
    });
}

// Checks for exactly one message with the registry text. Callers clear or create the watch just
// before the call they mean, since any earlier message would spoil the count.
void ExpectRegistryMessage(const host::MessageBoxWatch& watch) {
    ASSERT_EQ(watch.seen().size(), 1u);
    const host::SeenMessageBox& box = watch.seen()[0];
    EXPECT_EQ(box.caption, expected::kCaption);
    EXPECT_EQ(box.text, kRegistryMessage);
    EXPECT_EQ(box.buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_FALSE(box.icon);
}

TEST(PluginDir, MissingHostKeyShowsTheRegistryMessageAndStillSucceeds) {
    host::host_key::Remove();
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        ASSERT_NE(plugin.get(), nullptr);
        host::MessageBoxWatch watch;
        // A missing directory is not an error for the host: the call succeeds and returns true,
        // and only the message tells the user.
        EXPECT_TRUE(Initializes(plugin.get()));
        ExpectRegistryMessage(watch);

        // No directory known: the template has no place.
        watch.clear();
        // Starts with text so that the empty string expected below proves that the reply was
        // cleared, not merely left alone.
        UniqueBstr reply(L"host text");
        auto load = CallByName(
            plugin.get(), L"ParseCommand",
            {Arg::String(L"/xzvc"), Arg::String(L""), Arg::Object(nullptr), Arg::StringRef(reply)});
        EXPECT_EQ(load.hr, S_OK);
        // The command is still claimed as the plug-in's own although no template could be loaded.
        // The failure shows only in the message and the empty reply.
        EXPECT_TRUE(load.boolean());
        EXPECT_EQ(reply.str(), L"");
        EXPECT_EQ(watch.texts(), std::vector<std::wstring>{expected::kUnreachable});
    });
}

TEST(PluginDir, ValueIsUsedExactlyAsStored) {
    // CreateDirectoryW makes one level at a time, so the parent comes first. The results are
    // ignored because the directories may already exist.
    CreateDirectoryW(L"C:\\Host", nullptr);
    CreateDirectoryW(L"C:\\Host\\Plugins", nullptr);
    host::host_key::SetPluginDir(L"C:\\Host\\Plugins");
    host::InFreshApartment([] {
        auto plugin = host::CreatePlugin();
        ASSERT_NE(plugin.get(), nullptr);
        host::MessageBoxWatch watch;
        EXPECT_TRUE(Initializes(plugin.get()));
        EXPECT_TRUE(watch.seen().empty());
        EXPECT_TRUE(SavesInto(plugin.get(), L"C:\\Host\\Plugins"));
    });
    // The file goes before its directory and the inner directory before the outer, since
    // RemoveDirectoryW removes only an empty one.
    DeleteFileW(L"C:\\Host\\Plugins\\zvcustom.txt");
    RemoveDirectoryW(L"C:\\Host\\Plugins");
    RemoveDirectoryW(L"C:\\Host");
    host::host_key::Remove();
}

// One state of the registry value and which of two outcomes it must lead to: the directory is used
// silently, or the registry message appears and nothing is saved there.
struct RegistryCase {
    const char* name;
    std::function<void(const std::wstring& dir)> setUp; // dir: a real directory
    bool found;                                         // the directory is taken from it
};

// Runs Initialize against differing types, lengths and terminations of the stored value. Each case
// starts from its own registry state and its own apartment, then a save shows which directory was
// really taken.
TEST(PluginDir, EveryRegistryReplyIsReadSafely) {
    host::TempDir temp;
    const std::wstring dir = temp.path();
    const std::string ansiDir = host::Ansi(dir);

    // A directory whose name is longer than 255 bytes, reached with the long-path prefix.
    const std::wstring longDir =
        L"\\\\?\\" + dir + L"\\" + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b');
    // The prefix, the separators and the two names add 4 + 1 + 120 + 1 + 120 = 246 characters to
    // the temporary directory, so ten more are enough to pass 255. The length is split over two
    // levels because a single name may not be that long, and the outer level must be created
    // first.
    CreateDirectoryW((L"\\\\?\\" + dir + L"\\" + std::wstring(120, L'a')).c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(longDir.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    // Checks the premise in bytes of the ANSI form, since that is how the long value is stored
    // further down.
    ASSERT_GT(host::Ansi(longDir).size(), 255u);

    // The plug-in runs inside this process and so sees this variable when it expands the value in
    // the expandable case.
    SetEnvironmentVariableW(L"ZORVAN_TEST_PLUGINS", dir.c_str());

    const RegistryCase cases[] = {
        {"key missing", [](const std::wstring&) { host::host_key::Remove(); }, false},
        {"value missing", [](const std::wstring&) { host::host_key::CreateWithoutValue(); }, false},
        {"not a string",
         [](const std::wstring&) {
             // The length is given because the value contains zero bytes: built from the literal
             // alone, the string would end after the first byte.
             host::host_key::SetPluginDirRaw(REG_DWORD, std::string("\x01\x00\x00\x00", 4));
         },
         false},
        {"binary",
         [&](const std::wstring&) { host::host_key::SetPluginDirRaw(REG_BINARY, ansiDir); }, false},
        {"empty string",
         [](const std::wstring&) { host::host_key::SetPluginDirRaw(REG_SZ, std::string("\0", 1)); },
         false},
        {"empty without terminator",
         [](const std::wstring&) { host::host_key::SetPluginDirRaw(REG_SZ, ""); }, false},
        {"string", [](const std::wstring& d) { host::host_key::SetPluginDir(d); }, true},
        {"stored without terminator",
         [](const std::wstring& d) { host::host_key::SetPluginDirRaw(REG_SZ, host::Ansi(d)); },
         true},
        {"expandable",
         [](const std::wstring&) {
             // The 22 bytes are the 21 characters of the variable in its percent signs plus the
             // terminator, which the explicit length keeps in the value.
             host::host_key::SetPluginDirRaw(REG_EXPAND_SZ,
                                             std::string("%ZORVAN_TEST_PLUGINS%\0", 22));
         },
         true},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A template left by the case before would make a save look successful even when it went
        // nowhere.
        DeleteFileW((dir + L"\\zvcustom.txt").c_str());
        c.setUp(dir);
        // The plug-in keeps its directory per thread and holds on to it when a later read fails,
        // so without a fresh apartment a "not found" case could pass on the directory of an
        // earlier one.
        host::InFreshApartment([&] {
            auto plugin = host::CreatePlugin();
            ASSERT_NE(plugin.get(), nullptr);
            host::MessageBoxWatch watch;
            EXPECT_TRUE(Initializes(plugin.get()));
            if (c.found) {
                EXPECT_TRUE(watch.seen().empty());
                EXPECT_TRUE(SavesInto(plugin.get(), dir));
            } else {
                ExpectRegistryMessage(watch);
                // The message alone would not prove that the value was rejected. The save shows
                // that no directory was taken from it either.
                EXPECT_FALSE(SavesInto(plugin.get(), dir));
            }
        });
    }

    // Longer than 255 bytes, with and without its terminator.
    for (bool terminated : {true, false}) {
        SCOPED_TRACE(terminated ? "long, terminated" : "long, unterminated");
        std::string bytes = host::Ansi(longDir);
        // A registry string may be stored without its terminator, so the reader has to go by the
        // size it is given. Both forms must lead to the same directory.
        if (terminated) bytes.push_back('\0');
        host::host_key::SetPluginDirRaw(REG_SZ, bytes);
        host::InFreshApartment([&] {
            auto plugin = host::CreatePlugin();
            host::MessageBoxWatch watch;
            EXPECT_TRUE(Initialize(plugin.get()).boolean());
            EXPECT_TRUE(watch.seen().empty());
            EXPECT_TRUE(SavesInto(plugin.get(), longDir));
        });
        // The long-path prefix in longDir is what lets this path be deleted despite its length. It
        // also empties the directory for the next round and for the removal below.
        DeleteFileW((longDir + L"\\zvcustom.txt").c_str());
    }
    RemoveDirectoryW(longDir.c_str());
    RemoveDirectoryW((L"\\\\?\\" + dir + L"\\" + std::wstring(120, L'a')).c_str());
    host::host_key::Remove();
}

// A user name in Cyrillic, a folder in Japanese, a note and an emoji: no ANSI code page holds
// them all.
TEST(PluginDir, ADirectoryOutsideTheAnsiCodePageHoldsTheTemplate) {
    host::TempDir temp;
    // Written with escapes so that the result does not depend on the encoding of the source file.
    // The last character lies outside the basic plane and takes two UTF-16 units, which a
    // conversion done unit by unit would break.
    const std::wstring name =
        L"\u041f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u0442\u0435\u043b\u044c "
        L"\u30d7\u30e9\u30b0\u30a4\u30f3 \u266a\U0001F3B5";
    const std::wstring dir = temp.file(name);
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    // Checks the premise: if the ANSI code page could hold the path, a plug-in working through
    // ANSI calls would pass as well and the test would prove nothing.
    ASSERT_FALSE(host::AnsiHoldsExactly(dir));
    SetEnvironmentVariableW(L"ZORVAN_TEST_PLUGINS", temp.path().c_str());
    SetEnvironmentVariableW(L"ZORVAN_TEST_PLUGIN_NAME", name.c_str());
    // The same directory is reached in three ways. In the last one the value itself is plain ASCII
    // and the other characters appear only when the variables are expanded, so expansion must be
    // done in wide characters too.
    const struct {
        const char* what;
        DWORD type;
        std::wstring value;
    } cases[] = {
        {"string", REG_SZ, dir},
        {"expandable, named in the value", REG_EXPAND_SZ, L"%ZORVAN_TEST_PLUGINS%\\" + name},
        {"expandable, named by the environment", REG_EXPAND_SZ,
         L"%ZORVAN_TEST_PLUGINS%\\%ZORVAN_TEST_PLUGIN_NAME%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The terminator is added by hand because the length of a std::wstring does not count one.
        host::host_key::SetPluginDirWide(c.type, c.value + std::wstring(1, L'\0'));
        host::InFreshApartment([&] {
            // The announcement below fills in artist and title, so a player with a song must be
            // there before the template is used.
            host::PlayerWindow player("Some Artist - [Some Album #03] Some Song     [Zorvan2000]");
            auto plugin = host::CreatePlugin();
            host::MessageBoxWatch watch;
            EXPECT_TRUE(Initialize(plugin.get()).boolean());
            // Each template is saved and then read back through the announcement. The second one
            // overwrites the first in the same file and holds characters of its own that the ANSI
            // code page may lack.
            for (const std::wstring& templ :
                 {std::wstring(L"%Artist: %Title"), std::wstring(L"\u266a %Title \u0416")}) {
                UniqueBstr reply(L"host text");
                auto save = CallByName(plugin.get(), L"ParseCommand",
                                       {Arg::String(L"/xzvsettext"), Arg::String(templ),
                                        Arg::Object(nullptr), Arg::StringRef(reply)});
                EXPECT_EQ(save.hr, S_OK) << host::Utf8(save.description);
                EXPECT_TRUE(host::ReadBytes(dir + L"\\zvcustom.txt").has_value());
                UniqueBstr announced(L"host text");
                CallByName(plugin.get(), L"ParseCommand",
                           {Arg::String(L"/xzvc"), Arg::String(L""), Arg::Object(nullptr),
                            Arg::StringRef(announced)});
                // Works out the announcement by hand: "%Artist: %Title" becomes "Some Artist: Some
                // Song" and CR LF. The second template has no %Artist, and replacing at npos would
                // throw, hence the check before it.
                std::wstring expected = templ;
                expected.replace(expected.find(L"%Title"), 6, L"Some Song");
                if (expected.find(L"%Artist") != std::wstring::npos)
                    expected.replace(expected.find(L"%Artist"), 7, L"Some Artist");
                EXPECT_EQ(announced.str(), expected + L"\r\n");
            }
            EXPECT_TRUE(watch.seen().empty());
        });
        DeleteFileW((dir + L"\\zvcustom.txt").c_str());
    }
    RemoveDirectoryW(dir.c_str());
    host::host_key::Remove();
}

// The second Initialize finds no key and says so, but it must not wipe the directory that the
// first one read. The save afterwards goes to the old place.
TEST(PluginDir, AFailedReadKeepsTheDirectoryReadBefore) {
    host::TempDir temp;
    WithDirReadThenKeyGone(temp, [&](zorvan_win32::ComPtr<_zorvan>& plugin) {
        host::MessageBoxWatch watch;
        EXPECT_TRUE(Initialize(plugin.get()).boolean());
        ExpectRegistryMessage(watch);
        EXPECT_TRUE(SavesInto(plugin.get(), temp.path()));
    });
}

TEST(PluginState, SharedByObjectsOfOneThreadAndSeparateAcrossThreads) {
    host::TempDir temp;
    WithDirReadThenKeyGone(temp, [&](zorvan_win32::ComPtr<_zorvan>& first) {
        // A second object on this thread, never initialised, sees the same directory, also after
        // the first one is uninitialised and released.
        auto second = host::CreatePlugin();
        // Neither Uninitialize nor the release of the first object may clear the directory while
        // the second object still uses it.
        EXPECT_EQ(CallByName(first.get(), L"Uninitialize", {}).hr, S_OK);
        first.reset();
        EXPECT_TRUE(SavesInto(second.get(), temp.path()));

        // An object in another apartment starts with empty state.
        DeleteFileW(temp.file(L"zvcustom.txt").c_str());
        host::InFreshApartment([&] {
            auto other = host::CreatePlugin();
            host::MessageBoxWatch watch;
            EXPECT_FALSE(SavesInto(other.get(), temp.path()));
            // Without a directory the save fails silently, unlike loading a template, which shows
            // a message.
            EXPECT_TRUE(watch.seen().empty());
        });
        // Looks once more from outside the other apartment, to be sure that nothing was written to
        // the first one's directory.
        EXPECT_FALSE(host::ReadBytes(temp.file(L"zvcustom.txt")).has_value());
    });
}

} // namespace
