// The four chat commands and the template file "zvcustom.txt" in the host's plug-in directory.

#include <gtest/gtest.h>

#include "tests/wine/expected_texts.h"
#include "tests/wine/conversation.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using host::Arg;
using host::CallByName;
using host::Command;
using host::Conversation;
using host::kSongTitle;
using host::Reply;
using host::UniqueBstr;

using expected::kNoText;
using expected::kPlayerMessage;
using expected::kUnreachable;

TEST(Commands, AnnounceCurrentSong) {
    host::InFreshApartment([] {
        Conversation chat;
        {
            host::PlayerWindow player(kSongTitle);
            const Reply r = chat(L"/xzvs", L"ignored argument");
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_TRUE(r.claimed);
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

TEST(Commands, SaveWritesTheTemplateAsOneAnsiLine) {
    host::InFreshApartment([] {
        Conversation chat;
        const Reply r = chat(L"/xzvsettext", L"Now playing: %Title by %Artist");
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_TRUE(r.claimed);
        EXPECT_EQ(r.text, L"");
        EXPECT_EQ(chat.file(), std::string("Now playing: %Title by %Artist\r\n"));
        EXPECT_EQ(chat.file()->size(), 32u);

        // A second save replaces the file; blanks and placeholders stay as typed.
        EXPECT_TRUE(chat(L"/xzvsettext", L"  %Artist!  ").claimed);
        EXPECT_EQ(chat.file(), std::string("  %Artist!  \r\n"));
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());

        // An empty argument only complains.
        const Reply empty = chat(L"/xzvsettext", L"");
        EXPECT_TRUE(empty.claimed);
        EXPECT_EQ(empty.text, L"");
        EXPECT_EQ(chat.watch.texts(), std::vector<std::wstring>{kNoText});
        EXPECT_EQ(chat.file(), std::string("  %Artist!  \r\n"));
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
        chat.watch.clear();

        chat(L"/xzvsettext", L"Now playing: %Title by %Artist");
        r = chat(L"/xzvc", L"ignored");
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_TRUE(r.claimed);
        EXPECT_EQ(r.text, L"Now playing: Some Song by Some Artist\r\n");
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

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

TEST(Commands, HandEditedTemplateFilesAreReadWhole) {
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
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(Commands, PlaceholdersAreFilledInOnePass) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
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

TEST(Commands, TextOutsideAsciiRoundTripsThroughTheAnsiCodePage) {
    host::InFreshApartment([] {
        Conversation chat;
        const std::wstring templ = L"\u00c9coute: %Title \u2014 %Artist \u00a9";
        const std::wstring artist = L"Bj\u00f6rk";
        if (host::FromAnsi(host::Ansi(templ)) != templ) GTEST_SKIP() << "not in this code page";
        host::PlayerWindow player(host::Ansi(artist + L" - [Post] J\u00f3ga     [X]"));
        chat(L"/xzvsettext", templ);
        EXPECT_EQ(chat.file(), host::Ansi(templ) + "\r\n");
        EXPECT_EQ(chat(L"/xzvc").text, L"\u00c9coute: J\u00f3ga \u2014 Bj\u00f6rk \u00a9\r\n");
    });
}

TEST(Commands, Advertisement) {
    host::InFreshApartment([] {
        Conversation chat;
        const Reply r = chat(L"/xzvad", L"whatever");
        EXPECT_EQ(r.hr, S_OK);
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
        player.SetTitle("");
        chat.watch.clear();
        const std::wstring others[] = {
            L"/xzvs ", L" /xzvs", L"/xzvq",        L"xzvs",
            L"/xzv",   L"",       L"/xzvsettextx", std::wstring(L"/xzvs\0", 6)};
        for (const std::wstring& word : others) {
            SCOPED_TRACE(testing::PrintToString(word));
            const Reply r = chat(word, L"arg");
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_FALSE(r.claimed);
            EXPECT_EQ(r.text, L"host text");
        }
        EXPECT_TRUE(chat.watch.seen().empty()) << "no lookup for a command that is not ours";
        EXPECT_FALSE(chat.file().has_value());
    });
}

TEST(Commands, WithoutAPluginDirectoryNothingIsWrittenAnywhere) {
    host::InFreshApartment([] {
        host::host_key::Remove();
        auto plugin = host::CreatePlugin();
        host::MessageBoxWatch watch;
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        watch.clear();
        const Reply save = Command(plugin.get(), L"/xzvsettext", L"%Title");
        EXPECT_EQ(save.hr, DISP_E_EXCEPTION);
        EXPECT_FALSE(save.description.empty());
        EXPECT_EQ(save.text, L"host text");
        EXPECT_TRUE(watch.seen().empty());
        for (const wchar_t* root : {L"C:\\zvcustom.txt", L"Z:\\zvcustom.txt", L"\\zvcustom.txt"})
            EXPECT_EQ(GetFileAttributesW(root), INVALID_FILE_ATTRIBUTES) << root;

        const Reply load = Command(plugin.get(), L"/xzvc", L"");
        EXPECT_TRUE(load.claimed);
        EXPECT_EQ(load.text, L"");
        EXPECT_EQ(watch.texts(), std::vector<std::wstring>{kUnreachable});
    });
}

TEST(Commands, AFailedSaveKeepsThePreviousTemplate) {
    host::InFreshApartment([] {
        Conversation chat;
        chat(L"/xzvsettext", L"old %Title");
        const std::string old = "old %Title\r\n";

        // Held open by another program that shares nothing.
        {
            HANDLE held = CreateFileW(chat.dir.file(L"zvcustom.txt").c_str(), GENERIC_READ, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            const Reply r = chat(L"/xzvsettext", L"new %Artist");
            EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
            EXPECT_FALSE(r.description.empty());
            EXPECT_EQ(r.text, L"host text");
            CloseHandle(held);
        }
        EXPECT_EQ(chat.file(), old);
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});

        // Read-only.
        SetFileAttributesW(chat.dir.file(L"zvcustom.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(chat(L"/xzvsettext", L"new %Artist").hr, DISP_E_EXCEPTION);
        SetFileAttributesW(chat.dir.file(L"zvcustom.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(chat.file(), old);
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(Commands, SavingIntoAMissingDirectoryFailsAndCreatesNothing) {
    host::InFreshApartment([] {
        host::TempDir parent;
        const std::wstring missing = parent.file(L"not-there");
        host::host_key::SetPluginDir(missing);
        auto plugin = host::CreatePlugin();
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        host::MessageBoxWatch watch;
        const Reply r = Command(plugin.get(), L"/xzvsettext", L"x");
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(r.text, L"host text");
        EXPECT_TRUE(parent.names().empty());
        EXPECT_EQ(Command(plugin.get(), L"/xzvc", L"").text, L"");
        EXPECT_EQ(watch.texts(), std::vector<std::wstring>{kUnreachable});
        host::host_key::Remove();
    });
}

TEST(Commands, AnUnreadableTemplateIsReportedAsUnreachable) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        chat(L"/xzvsettext", L"%Title");
        HANDLE held = CreateFileW(chat.dir.file(L"zvcustom.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const Reply locked = chat(L"/xzvc");
        CloseHandle(held);
        EXPECT_TRUE(locked.claimed);
        EXPECT_EQ(locked.text, L"");

        // A directory where the file should be.
        DeleteFileW(chat.dir.file(L"zvcustom.txt").c_str());
        CreateDirectoryW(chat.dir.file(L"zvcustom.txt").c_str(), nullptr);
        const Reply directory = chat(L"/xzvc");
        EXPECT_TRUE(directory.claimed);
        EXPECT_EQ(directory.text, L"");
        EXPECT_EQ(chat.watch.texts(), (std::vector<std::wstring>{kUnreachable, kUnreachable}));
        EXPECT_EQ(chat(L"/xzvsettext", L"x").hr, DISP_E_EXCEPTION);
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
    });
}

TEST(Commands, APluginDirectoryThatIsAFileHoldsNoTemplate) {
    host::InFreshApartment([] {
        host::TempDir parent;
        const std::wstring notADir = parent.file(L"plugins");
        host::WriteBytes(notADir, "a file");
        host::host_key::SetPluginDir(notADir);
        auto plugin = host::CreatePlugin();
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        host::host_key::Remove();
        host::MessageBoxWatch watch;
        EXPECT_EQ(Command(plugin.get(), L"/xzvsettext", L"x").hr, DISP_E_EXCEPTION);
        EXPECT_EQ(Command(plugin.get(), L"/xzvc", L"").text, L"");
        EXPECT_EQ(watch.texts(), std::vector<std::wstring>{kUnreachable});
        EXPECT_EQ(host::ReadBytes(notADir), std::string("a file"));
        EXPECT_EQ(parent.names(), std::vector<std::wstring>{L"plugins"});
    });
}

// Failures of the file calls inside a save, injected into the DLL's own imports: each leaves the
// previous template byte for byte, no temporary file, and a failed call.
namespace injected {
decltype(&WriteFile) realWriteFile = nullptr;

// Writes a few bytes, then the volume is full.
BOOL WINAPI WriteSomeThenFail(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                              LPOVERLAPPED overlapped) {
    realWriteFile(file, data, size < 3 ? size : 3, written, overlapped);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI WriteNothing(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI FlushFails(HANDLE) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
// The rename over the template fails; the new file is still deleted through the same call.
BOOL WINAPI RenameFails(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
    if (what != FileRenameInfo) return SetFileInformationByHandle(file, what, info, size);
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}
} // namespace injected

TEST(Commands, ASaveThatFailsPartWayKeepsTheOldTemplateAndLeavesNoTemporaryFile) {
    host::InFreshApartment([] {
        Conversation chat;
        injected::realWriteFile = &WriteFile;
        const struct {
            const char* function;
            void* replacement;
        } faults[] = {
            {"WriteFile", reinterpret_cast<void*>(&injected::WriteSomeThenFail)},
            {"WriteFile", reinterpret_cast<void*>(&injected::WriteNothing)},
            {"FlushFileBuffers", reinterpret_cast<void*>(&injected::FlushFails)},
            {"SetFileInformationByHandle", reinterpret_cast<void*>(&injected::RenameFails)},
        };
        // An ANSI template and one in UTF-8, each replaced by either kind.
        const std::wstring olds[] = {L"old %Title", L"\u65e7 %Title \u266a"};
        const std::wstring news[] = {L"a longer new template: %Artist - %Title",
                                     L"\u65b0\u3057\u3044 %Artist \U0001F3B5 %Title"};
        for (const std::wstring& oldTemplate : olds) {
            ASSERT_TRUE(chat(L"/xzvsettext", oldTemplate).claimed);
            const std::optional<std::string> old = chat.file();
            ASSERT_TRUE(old);
            for (const std::wstring& newTemplate : news) {
                for (const auto& fault : faults) {
                    SCOPED_TRACE(fault.function);
                    SCOPED_TRACE(host::Utf8(oldTemplate + L" -> " + newTemplate));
                    Reply r;
                    {
                        host::ImportPatch patch(L"zorvan.dll", fault.function, fault.replacement);
                        ASSERT_TRUE(patch.applied()) << "zorvan.dll does not import it";
                        r = chat(L"/xzvsettext", newTemplate);
                    }
                    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
                    EXPECT_EQ(r.text, L"host text");
                    EXPECT_EQ(chat.file(), old);
                    EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
                }
            }
        }
        // A first save that fails leaves no file at all.
        DeleteFileW(chat.dir.file(L"zvcustom.txt").c_str());
        for (const auto& fault : faults) {
            SCOPED_TRACE(fault.function);
            host::ImportPatch patch(L"zorvan.dll", fault.function, fault.replacement);
            EXPECT_EQ(chat(L"/xzvsettext", news[1]).hr, DISP_E_EXCEPTION);
            EXPECT_TRUE(chat.dir.names().empty());
        }
        EXPECT_TRUE(chat.watch.seen().empty());
        // With the system's own calls again, the save works.
        EXPECT_TRUE(chat(L"/xzvsettext", L"new").claimed);
        EXPECT_EQ(chat.file(), std::string("new\r\n"));
    });
}

// A failed save tells the host why and where, however long the path.
TEST(Commands, AFailedSaveDescribesTheFileWhole) {
    host::InFreshApartment([] {
        host::TempDir parent;
        const std::wstring missing =
            parent.path() + L"\\" + std::wstring(300, L'm') + L"\\" + std::wstring(300, L'n');
        host::host_key::SetPluginDir(missing);
        auto plugin = host::CreatePlugin();
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        host::host_key::Remove();
        const Reply r = Command(plugin.get(), L"/xzvsettext", L"x");
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_NE(r.description.find(missing + L"\\zvcustom.txt"), std::wstring::npos)
            << testing::PrintToString(r.description);
        EXPECT_TRUE(r.description.ends_with(
            L"\\zvcustom.txt. Its folder, the plug-in directory, does not exist."))
            << testing::PrintToString(r.description);
    });
}

} // namespace
