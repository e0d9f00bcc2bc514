// Any command word, argument, tag and player title through the command and tag entry points
// against the scripted world: only the whole words match, and nothing but PluginFailure escapes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>

#include "announce/commands.h"
#include "announce/tags.h"
#include "core/failure.h"
#include "core/plugin_state.h"
#include "tests/native/fake_system.h"

namespace {
// Unlike assert, this also stops the run in builds that define NDEBUG.
void Check(bool condition) {
    if (!condition) std::abort();
}

std::u16string Lower(const std::u16string& s) {
    std::u16string out;
    for (char16_t c : s) out.push_back(static_cast<char16_t>(std::towlower(c)));
    return out;
}

// Compares whole words without regard to case: /XZVS matches /xzvs, but /xzvs1 does not.
bool OneOf(const std::u16string& word, std::initializer_list<const char16_t*> words) {
    for (const char16_t* w : words)
        if (Lower(word) == Lower(w)) return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string fields[3];
    std::u16string title;
    int field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The first three 0xFF bytes separate the word, argument, tag and title; later ones belong
        // to the title as U+00FF. The bytes a FF b FF c FF d FF give the title d followed by
        // U+00FF.
        if (data[i] == 0xFF && field < 3) {
            ++field;
            continue;
        }
        if (field < 3)
            fields[field].push_back(static_cast<char16_t>(data[i]));
        else
            title.push_back(static_cast<char16_t>(data[i]));
    }
    // World and state are set afresh for each input, so a result depends on that input alone and a
    // failure can be replayed.
    fake::Reset();
    fake::world().playerTitle = title;
    zorvan_core::State() = {u"C:\\Plugins", u"", u"", false};

    const std::u16string& word = fields[0];
    const std::u16string& argument = fields[1];
    const std::u16string& tag = fields[2];

    try {
        const zorvan_announce::CommandReply reply = zorvan_announce::RunCommand(word, argument);
        const bool ours = OneOf(word, {u"/xzvs", u"/xzvsettext", u"/xzvc", u"/xzvad"});
        // Tested both ways: a known word must get a text, and any other word must get none.
        Check(ours == reply.text.has_value());
        // A word that is not ours must have no side effects either.
        if (!ours) Check(fake::world().playerReads == 0 && fake::world().messages.empty());
    } catch (const zorvan_core::PluginFailure&) {
        // Only the command that sets the text may fail this way; any other exception type escapes
        // and ends the run.
        Check(OneOf(word, {u"/xzvsettext"}));
    }

    // RunCommand may have read the player, so the count restarts to cover ExpandTag alone.
    fake::world().playerReads = 0;
    const auto expansion = zorvan_announce::ExpandTag(tag);
    const bool isTag = OneOf(tag, {u"(!XZVS)", u"(!XZVA)", u"(!XZVT)"});
    Check(isTag == expansion.has_value());
    // A tag reads the player exactly once, and other text never does.
    Check(fake::world().playerReads == (isTag ? 1 : 0));
    return 0;
}
