#pragma once
// A conversation with the plug-in as the chat host holds it: commands through IDispatch, and a
// plug-in whose host key named a fresh plug-in directory when it was initialised.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/wine/host_support.h"

namespace host {

// The song the player plays unless a test says otherwise.
inline constexpr char kSongTitle[] = "Some Artist - [Some Album #03] Some Song     [Zorvan2000]";

struct Reply {
    HRESULT hr = E_FAIL;
    bool claimed = false;
    std::wstring text; // sResult after the call ("host text" when untouched)
    std::wstring description;
};

inline Reply Command(_zorvan* plugin, const std::wstring& word,
                     const std::wstring& argument = L"") {
    UniqueBstr result(L"host text");
    auto call = CallByName(
        plugin, L"ParseCommand",
        {Arg::String(word), Arg::String(argument), Arg::Object(nullptr), Arg::StringRef(result)});
    if (call.hr == S_OK) {
        EXPECT_EQ(call.value.vt, VT_BOOL);
    }
    return {call.hr, call.boolean(), result.str(), call.description};
}

// A plug-in on its own thread whose host key names a fresh plug-in directory.
struct Conversation {
    TempDir dir;
    zorvan_win32::ComPtr<_zorvan> plugin = CreateWithDir(dir.path());
    MessageBoxWatch watch;

    static zorvan_win32::ComPtr<_zorvan> CreateWithDir(const std::wstring& path) {
        host_key::SetPluginDir(path);
        return CreatePlugin();
    }
    Conversation() {
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L"me@example.org"), Arg::Object(nullptr)});
        host_key::Remove();
        EXPECT_TRUE(watch.seen().empty());
    }
    Reply operator()(const std::wstring& word, const std::wstring& argument = L"") {
        return Command(plugin.get(), word, argument);
    }
    std::wstring path() const { return dir.file(L"zvcustom.txt"); }
    std::optional<std::string> file() const { return ReadBytes(path()); }
    void writeFile(const std::string& bytes) const { WriteBytes(dir.file(L"zvcustom.txt"), bytes); }
};

} // namespace host
