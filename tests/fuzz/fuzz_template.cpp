// Any template, artist and title: one pass, no rescanning of inserted text. The same bytes as a
// template file (any mark, either byte order, odd lengths, invalid UTF-8) decode without fault,
// and every text, lone surrogates included, loads back exactly as it was saved.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "announce/custom_text_store.h"
#include "core/plugin_state.h"
#include "tests/native/fake_system.h"

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}

// Counts placeholders the way one left-to-right pass finds them.
void CountPlaceholders(const std::u16string& t, std::size_t& artists, std::size_t& titles) {
    artists = titles = 0;
    for (std::size_t i = 0; i < t.size();) {
        if (t.compare(i, 7, u"%Artist") == 0) {
            ++artists;
            i += 7;
        } else if (t.compare(i, 6, u"%Title") == 0) {
            ++titles;
            i += 6;
        } else {
            ++i;
        }
    }
}
// Saved through the store into the scripted file system and loaded again.
void CheckSavedTextLoadsBack(const std::u16string& text) {
    zorvan_announce::SaveCustomText(text);
    Check(zorvan_announce::LoadCustomText() == text + u"\r\n");
}

void CheckFileBytes(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = zorvan_announce::DecodeCustomTextFile(bytes);
    Check(text.size() <= bytes.size()); // no encoding gives more than one unit a byte
    CheckSavedTextLoadsBack(text);
    // The bytes taken two at a time as UTF-16: any unit, unpaired surrogates too.
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    CheckSavedTextLoadsBack(units);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::Reset();
    zorvan_core::State().PluginDir = u"C:\\Fuzz";
    CheckFileBytes(data, size);

    // Three fields separated by 0xFF bytes, one character per byte.
    std::u16string fields[3];
    int field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && field < 2) {
            ++field;
            continue;
        }
        fields[field].push_back(static_cast<char16_t>(data[i]));
    }
    const std::u16string& templ = fields[0];
    const std::u16string& artist = fields[1];
    const std::u16string& title = fields[2];

    const std::u16string out = zorvan_announce::ExpandTemplate(templ, artist, title);
    std::size_t artists = 0, titles = 0;
    CountPlaceholders(templ, artists, titles);
    if (artists == 0 && titles == 0) Check(out == templ); // the identity without placeholders
    Check(out.size() == templ.size() - 7 * artists - 6 * titles + artists * artist.size() +
                            titles * title.size());
    // With empty values the result is the template without its placeholders.
    const std::u16string bare = zorvan_announce::ExpandTemplate(templ, u"", u"");
    Check(bare.size() == templ.size() - 7 * artists - 6 * titles);
    return 0;
}
