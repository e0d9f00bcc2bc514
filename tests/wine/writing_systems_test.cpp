// Player titles in every writing system, from both kinds of window, through the tags and the
// command. (Templates in every writing system: custom_text/file_format_test.cpp.)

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
    std::wstring padding = L"     [Zorvan2000]"; // what the player shows after the title
    std::wstring window() const { return artist + L" - [Album] " + title + padding; }
};

// A song whose window title is exactly length characters long.
Song OfWindowLength(const char* what, std::size_t length) {
    Song song{what, L"", L"Song"};
    song.artist.assign(length - song.window().size(), L'a');
    return song;
}

// The same, with the title running to the window title's very end: its last character is the
// first one lost when a read is cut short.
Song EndingInTheTitle(const char* what, std::size_t length) {
    Song song{what, L"Artist", L"", L""};
    song.title.assign(length - song.window().size() - 1, L'x');
    song.title += L'Z';
    return song;
}

// The first read of the plug-in takes 511 characters; the cases around it cost a second read,
// and a longer one may cost a third.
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

TEST(WritingSystems, EveryTitleComesThroughTheTagsAndTheCommandExactly) {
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

} // namespace
