#include "announce/custom_text_store.h"

#include <optional>

#include "announce/words.h"
#include "core/custom_text_file/custom_text_file_failure.h"
#include "core/failure.h"
#include "core/long_path.h"
#include "core/plugin_state.h"
#include "core/system_calls.h"
#include "core/text_encoding.h"

namespace zorvan_announce {

namespace {
constexpr std::u16string_view kFileName = u"\\zvcustom.txt";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kLineEnd = "\r\n";

bool StartsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

// Without a plug-in directory the path would name the root of the current drive.
void RequirePluginDir() {
    if (zorvan_core::State().PluginDir.empty())
        throw zorvan_core::PluginFailure(zorvan_core::kFailUnexpected,
                                         std::u16string(kNoPluginDirDescription));
}

// What the host's failed call says for a failure of the file: what failed, the path, then the
// cause in words (words.h), or the Windows error number where no cause is known.
std::u16string DescriptionOf(const zorvan_core::CustomTextFileFailure& failure) {
    std::u16string text(CustomTextStepWords(failure.step()));
    text += u": ";
    text += failure.path();
    const std::u16string_view cause = CustomTextCauseWords(failure.cause());
    if (!cause.empty()) {
        text += u". ";
        text += cause;
    } else {
        const std::string code = std::to_string(failure.error());
        text += u" (";
        text += kWindowsErrorWords;
        text.append(code.begin(), code.end());
        text += u").";
    }
    return text;
}

// Runs a step of the file's floor and turns its failure into the host's failed call, in words.
template <typename Step>
auto InWords(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const zorvan_core::CustomTextFileFailure& failure) {
        throw zorvan_core::PluginFailure(zorvan_core::FailureFromWin32(failure.error()),
                                         DescriptionOf(failure));
    }
}
} // namespace

std::u16string CustomTextPathInPluginDir() {
    return zorvan_core::State().PluginDir + std::u16string(kFileName);
}

std::u16string CustomTextPathForFileCalls() {
    return InWords([] {
        return zorvan_core::ExtendedLengthPath(zorvan_sys::FullPath(CustomTextPathInPluginDir()));
    });
}

std::string EncodeCustomTextFile(std::u16string_view text) {
    // ANSI bytes that begin like a mark, or that are UTF-8 themselves ("\u00C3\u00A9" in code
    // page 1252 is C3 A9, an "\u00E9" in UTF-8), would be read back as another encoding.
    if (const std::optional<std::string> ansi = zorvan_sys::ToAnsiExactly(text)) {
        std::string bytes = *ansi + std::string(kLineEnd);
        if (!StartsWith(bytes, kUtf8Mark) && !StartsWith(bytes, kUtf16LeMark) &&
            !StartsWith(bytes, kUtf16BeMark) && !zorvan_core::IsUtf8BeyondAscii(bytes))
            return bytes;
    }
    return std::string(kUtf8Mark) + zorvan_core::ToUtf8(text) + std::string(kLineEnd);
}

std::u16string DecodeCustomTextFile(std::string_view bytes) {
    if (StartsWith(bytes, kUtf8Mark)) return zorvan_core::FromUtf8(bytes.substr(kUtf8Mark.size()));
    if (StartsWith(bytes, kUtf16LeMark))
        return zorvan_core::FromUtf16Le(bytes.substr(kUtf16LeMark.size()));
    if (StartsWith(bytes, kUtf16BeMark))
        return zorvan_core::FromUtf16Be(bytes.substr(kUtf16BeMark.size()));
    if (zorvan_core::IsUtf8BeyondAscii(bytes)) return zorvan_core::FromUtf8(bytes);
    return zorvan_sys::FromAnsi(bytes);
}

void SaveCustomText(std::u16string_view text) {
    RequirePluginDir();
    const std::u16string path = CustomTextPathForFileCalls();
    const std::string bytes = EncodeCustomTextFile(text);
    InWords([&] { zorvan_sys::ReplaceCustomTextFile(path, bytes); });
}

std::u16string LoadCustomText() {
    RequirePluginDir();
    const std::u16string path = CustomTextPathForFileCalls();
    return DecodeCustomTextFile(InWords([&] { return zorvan_sys::ReadCustomTextFile(path); }));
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
