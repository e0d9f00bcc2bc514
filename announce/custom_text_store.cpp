#include "announce/custom_text_store.h"

#include "core/failure.h"
#include "core/plugin_state.h"
#include "core/system_calls.h"

namespace zorvan_announce {

namespace {
constexpr std::u16string_view kFileName = u"\\zvcustom.txt";

// Without a plug-in directory the path would name the root of the current drive.
void RequirePluginDir() {
    if (zorvan_core::State().PluginDir.empty())
        throw zorvan_core::PluginFailure(zorvan_core::kFailUnexpected,
                                         u"The host's plug-in directory is not known, so the "
                                         u"custom announce text has no place.");
}
} // namespace

std::u16string CustomTextPath() {
    return zorvan_core::State().PluginDir + std::u16string(kFileName);
}

void SaveCustomText(std::u16string_view text) {
    RequirePluginDir();
    zorvan_sys::ReplaceFileContents(CustomTextPath(), zorvan_sys::ToAnsi(text) + "\r\n");
}

std::u16string LoadCustomText() {
    RequirePluginDir();
    return zorvan_sys::FromAnsi(zorvan_sys::ReadFileContents(CustomTextPath()));
}

std::u16string ExpandTemplate(std::u16string_view templ, std::u16string_view artist,
                              std::u16string_view title) {
    constexpr std::u16string_view kArtist = u"%Artist";
    constexpr std::u16string_view kTitle = u"%Title";
    std::u16string out;
    out.reserve(templ.size());
    std::size_t pos = 0;
    while (pos < templ.size()) {
        const std::size_t mark = templ.find(u'%', pos);
        if (mark == std::u16string_view::npos) break;
        out.append(templ, pos, mark - pos);
        const std::u16string_view rest = templ.substr(mark);
        if (rest.substr(0, kArtist.size()) == kArtist) {
            out.append(artist);
            pos = mark + kArtist.size();
        } else if (rest.substr(0, kTitle.size()) == kTitle) {
            out.append(title);
            pos = mark + kTitle.size();
        } else {
            out.push_back(u'%');
            pos = mark + 1;
        }
    }
    if (pos < templ.size()) out.append(templ, pos);
    return out;
}

} // namespace zorvan_announce
