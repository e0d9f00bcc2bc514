/*
 * Answers the plug-in's system calls from a single World object in memory, so that a test can
 * script what the system says and then look at what the plug-in did. A test first resets the
 * World, then sets the player title, registry value, files or write failure, runs the code and
 * reads the recorded messages, player reads and files. Nothing here is locked, so the tests that
 * share it have to run one after another.
 */
#include "fake_system.h"

#include <cwctype>

#include "core/failure.h"

namespace fake {

World& world() {
    static World w;
    return w;
}

// The World is assigned to, not replaced, so a reference from world() stays valid, but references
// to its messages or files do not.
void Reset() { world() = World{}; }

} // namespace fake

namespace zorvan_sys {

std::optional<std::u16string> ReadPlayerWindowText() {
    // Counted before the answer is known, so a read that finds no window counts too.
    ++fake::world().playerReads;
    return fake::world().playerTitle;
}

RegistryValue ReadHostPluginDirValue() { return fake::world().registry; }

// %NAME% references resolve to "<NAME>" so tests can see the expansion happened.
std::u16string ExpandEnvironment(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign without a partner is copied as it is. For "%ROOT%\P" the partner is at
        // index 5, "<ROOT>" is appended, and the loop goes on at index 6.
        const std::size_t end =
            text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string_view::npos;
        if (end == std::u16string_view::npos) {
            out.push_back(text[i]);
            continue;
        }
        out += u"<" + std::u16string(text.substr(i + 1, end - i - 1)) + u">";
        i = end;
    }
    return out;
}

void ShowMessageBox(std::u16string_view text, std::u16string_view caption) {
    fake::world().messages.push_back({std::u16string(text), std::u16string(caption)});
}

// The fake's ANSI code page is Latin-1.
std::u16string FromAnsi(std::string_view ansi) {
    std::u16string out;
    // The unsigned type matters: where char is signed, byte E9 would otherwise widen to U+FFE9
    // instead of U+00E9.
    for (unsigned char c : ansi) out.push_back(c);
    return out;
}

std::optional<std::string> ToAnsiExactly(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        // One character outside the code page rejects the whole text, so no caller gets a partly
        // converted one.
        if (c >= 0x100) return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Relative paths resolve against the fake's current directory, C:\Host.
std::u16string FullPath(std::u16string_view path) {
    // Must come before the test for a single backslash, which a network path would also meet.
    if (path.substr(0, 2) == u"\\\\" || (path.size() >= 3 && path[1] == u':' && path[2] == u'\\'))
        return std::u16string(path);
    if (path.substr(0, 1) == u"\\") return u"C:" + std::u16string(path);
    return u"C:\\Host\\" + std::u16string(path);
}

std::u16string ToLower(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) out.push_back(static_cast<char16_t>(std::towlower(c)));
    return out;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return ToLower(a) == ToLower(b);
}

void ReplaceCustomTextFile(std::u16string_view path, std::string_view bytes) {
    if (fake::world().failWrites)
        throw zorvan_core::CustomTextFileFailure(zorvan_core::CustomTextStep::Save,
                                                 std::u16string(path), fake::world().writeError,
                                                 fake::world().writeCause);
    fake::world().files[std::u16string(path)] = std::string(bytes);
}

std::string ReadCustomTextFile(std::u16string_view path) {
    auto it = fake::world().files.find(std::u16string(path));
    // Looked up with find, because operator[] would create an empty file where the load has to
    // fail.
    if (it == fake::world().files.end())
        throw zorvan_core::CustomTextFileFailure(zorvan_core::CustomTextStep::Open,
                                                 std::u16string(path), 2,
                                                 zorvan_core::CustomTextCause::Unknown);
    return it->second;
}

} // namespace zorvan_sys
