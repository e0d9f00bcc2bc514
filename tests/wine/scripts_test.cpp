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
    std::wstring window() const { return artist + L" - [Album] " + title + L"     [Zorvan2000]"; }
};

// A song whose window title is exactly length characters long.
Song OfWindowLength(const char* what, std::size_t length) {
    Song song{what, L"", L"Song"};
    song.artist.assign(length - song.window().size(), L'a');
    return song;
}

// The first read of the plug-in takes 511 characters; the cases around it cost a second read.
std::vector<Song> ScriptSongs() {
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
    };
}

// The player's window: one on this thread, or the stand-in player in a process of its own.
class Player {
public:
    virtual ~Player() = default;
    virtual bool Play(const std::wstring& title) = 0;
};

class WindowHere : public Player {
public:
    explicit WindowHere(WindowKind kind) : window_(kind, L"starting") {}
    bool Play(const std::wstring& title) override {
        window_.SetTitle(title);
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
        auto plugin = host::CreatePlugin();
        host::MessageBoxWatch watch;
        int ansiCasesRun = 0;
        for (const PlayerSetup& setup : kPlayers) {
            SCOPED_TRACE(setup.what);
            const std::unique_ptr<Player> player = setup.make();
            for (const Song& song : ScriptSongs()) {
                // An ANSI window holds only what its code page holds; the rest is not a title
                // such a player can show.
                if (setup.kind == WindowKind::Ansi && !host::AnsiHoldsExactly(song.window()))
                    continue;
                if (setup.kind == WindowKind::Ansi) ++ansiCasesRun;
                SCOPED_TRACE(song.what);
                ASSERT_TRUE(player->Play(song.window()));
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
                const Reply announce = Command(plugin.get(), L"/xzvs");
                EXPECT_TRUE(announce.claimed);
                EXPECT_EQ(announce.text, both);
            }
        }
        EXPECT_GT(ansiCasesRun, 0);
        EXPECT_TRUE(watch.seen().empty());
    });
}

// --- template files --------------------------------------------------------------------------

struct TemplateCase {
    const char* what;
    std::wstring templ;
    std::wstring announced; // with "Some Artist" and "Some Song"
};

const TemplateCase kTemplates[] = {
    {"notes and dashes", L"\u266a %Artist \u2013 %Title \u266a",
     L"\u266a Some Artist \u2013 Some Song \u266a"},
    {"Western European", L"\u00c9coute: %Title \u00a9 %Artist",
     L"\u00c9coute: Some Song \u00a9 Some Artist"},
    {"Cyrillic", L"\u0421\u0435\u0439\u0447\u0430\u0441: %Title",
     L"\u0421\u0435\u0439\u0447\u0430\u0441: Some Song"},
    {"CJK", L"\u518d\u751f\u4e2d %Artist\u300c%Title\u300d",
     L"\u518d\u751f\u4e2d Some Artist\u300cSome Song\u300d"},
    {"beyond the Basic Multilingual Plane", L"\U0001F3B5 %Title \U0001F3B6",
     L"\U0001F3B5 Some Song \U0001F3B6"},
    {"ASCII", L"Now playing: %Title by %Artist", L"Now playing: Some Song by Some Artist"},
};

TEST(TemplateFiles, AreAnsiWhereTheCodePageHoldsThemAndUtf8WithMarkOtherwise) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
        int unicodeFiles = 0;
        for (const TemplateCase& c : kTemplates) {
            SCOPED_TRACE(c.what);
            const Reply save = chat(L"/xzvsettext", c.templ);
            EXPECT_EQ(save.hr, S_OK);
            EXPECT_TRUE(save.claimed);
            const std::string expected = host::AnsiHoldsExactly(c.templ)
                                             ? host::Ansi(c.templ) + "\r\n"
                                             : "\xEF\xBB\xBF" + host::Utf8(c.templ) + "\r\n";
            if (expected.rfind("\xEF\xBB\xBF", 0) == 0) ++unicodeFiles;
            EXPECT_EQ(chat.file(), expected);
            EXPECT_EQ(chat(L"/xzvc").text, c.announced + L"\r\n");
        }
        // In every ANSI code page some of these need UTF-8.
        EXPECT_GT(unicodeFiles, 0);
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

TEST(TemplateFiles, TheFilesEditorsWriteAreRead) {
    host::InFreshApartment([] {
        Conversation chat;
        host::PlayerWindow player(kSongTitle);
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
            {"ANSI", "Plain %Artist\r\n", L"Plain Some Artist\r\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            chat.writeFile(c.bytes);
            const Reply r = chat(L"/xzvc");
            EXPECT_TRUE(r.claimed);
            EXPECT_EQ(r.text, c.announced);
        }
        // ANSI bytes outside ASCII are read in the ANSI code page, as they always were.
        const std::wstring ansiText = L"\u00c9t\u00e9 %Title";
        if (host::AnsiHoldsExactly(ansiText)) {
            chat.writeFile(host::Ansi(ansiText));
            EXPECT_EQ(chat(L"/xzvc").text, L"\u00c9t\u00e9 Some Song");
        }
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

TEST(TemplateFiles, AReplacedTemplateStaysHidden) {
    host::InFreshApartment([] {
        Conversation chat;
        chat(L"/xzvsettext", L"old");
        ASSERT_TRUE(SetFileAttributesW(chat.path().c_str(), FILE_ATTRIBUTE_HIDDEN));
        for (const wchar_t* templ : {L"new %Title", L"\u65b0 %Title \u266a"}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(templ)));
            EXPECT_TRUE(chat(L"/xzvsettext", templ).claimed);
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
        zorvan_win32::UniqueHandle opened(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // A reader that lets others read but not rename, as a virus scanner might open it.
        std::thread reader([&] {
            zorvan_win32::UniqueHandle held(CreateFileW(chat.path().c_str(), GENERIC_READ,
                                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                        nullptr));
            SetEvent(opened.get());
            Sleep(200);
        });
        WaitForSingleObject(opened.get(), INFINITE);
        const Reply save = chat(L"/xzvsettext", L"\U0001F3B5 %Title");
        reader.join();
        EXPECT_EQ(save.hr, S_OK);
        EXPECT_EQ(chat.file(), "\xEF\xBB\xBF\xF0\x9F\x8E\xB5 %Title\r\n");
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        EXPECT_TRUE(chat.watch.seen().empty());
    });
}

} // namespace
