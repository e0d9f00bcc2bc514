// The stand-in chat host, zvhost.exe, run as a user runs it: a scripted conversation whose
// transcript is compared line by line with the expected one.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/wine/host_support.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::wstring HostCommand(const std::wstring& arguments) {
    return L"\"" + host::BinDir() + L"\\zvhost.exe\" " + arguments;
}

TEST(ChatHost, ScriptedConversationGivesTheExpectedTranscript) {
    host::TempDir pluginDir;
    host::host_key::SetPluginDir(pluginDir.path());
    const std::wstring transcript = pluginDir.file(L"transcript.txt");
    const DWORD code = host::RunProgram(
        HostCommand(L"--player \"Some Artist - [Some Album #03] Some Song     [Zorvan2000]\""),
        host::BinDir() + L"\\conversation\\script.txt", transcript);
    host::host_key::Remove();
    EXPECT_EQ(code, 0u);

    const auto actual = host::ReadBytes(transcript);
    const auto expected = host::ReadBytes(host::BinDir() + L"\\conversation\\expected.txt");
    ASSERT_TRUE(actual.has_value());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Lines(*actual), Lines(*expected));
    EXPECT_EQ(host::ReadBytes(pluginDir.file(L"zvcustom.txt")),
              std::string("Now playing: %Title by %Artist\r\n"));
    // The player ended with the conversation.
    EXPECT_EQ(FindWindowA("ZORVAN2000_CLASS", nullptr), nullptr);
}

// Typed and announced text in any script: the transcript shows it as it was, in UTF-8.
TEST(ChatHost, AConversationInEveryScriptIsAnnouncedExactly) {
    host::TempDir pluginDir;
    host::host_key::SetPluginDir(pluginDir.path());
    const std::wstring transcript = pluginDir.file(L"transcript.txt");
    const DWORD code = host::RunProgram(
        HostCommand(L"--player \"\u5742\u672c\u9f8d\u4e00 - [Album] "
                    L"\u6226\u5834\u306e\u30e1\u30ea\u30fc\u30af\u30ea\u30b9\u30de\u30b9     "
                    L"[Zorvan2000]\""),
        host::BinDir() + L"\\conversation\\every_script.txt", transcript);
    host::host_key::Remove();
    EXPECT_EQ(code, 0u);

    const auto actual = host::ReadBytes(transcript);
    const auto expected =
        host::ReadBytes(host::BinDir() + L"\\conversation\\every_script_expected.txt");
    ASSERT_TRUE(actual.has_value());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Lines(*actual), Lines(*expected));
    EXPECT_EQ(host::ReadBytes(pluginDir.file(L"zvcustom.txt")),
              host::Utf8(L"\uFEFF\u266a %Artist \u2013 %Title \u266a\r\n"));
}

TEST(ChatHost, SaysSoAndFailsWhenThePluginIsNotRegistered) {
    const std::wstring dll = L"\"" + host::PluginDllPath() + L"\"";
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s /u " + dll), 0u);
    host::TempDir temp;
    const DWORD code = host::RunProgram(HostCommand(L""), L"", temp.file(L"out.txt"));
    ASSERT_EQ(host::RunProgram(L"regsvr32.exe /s " + dll), 0u);
    EXPECT_EQ(code, 2u);
    const auto output = host::ReadBytes(temp.file(L"out.txt"));
    ASSERT_TRUE(output.has_value());
    EXPECT_NE(output->find("zvhost: the plug-in zorvansong.zorvan is not registered; register "
                           "zorvan.dll with regsvr32 first"),
              std::string::npos)
        << *output;
}

} // namespace
