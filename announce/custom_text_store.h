#pragma once
// The user's announcement template, kept in "zvcustom.txt" in the host's plug-in directory as
// ANSI text ending in CR LF.

#include <string>
#include <string_view>

namespace zorvan_announce {

// The plug-in directory followed directly by "\zvcustom.txt".
std::u16string CustomTextPath();

// Stores the template; the previous file stays as it was unless the new one is complete.
// Throws PluginFailure, also while no plug-in directory is known.
void SaveCustomText(std::u16string_view text);

// The whole stored file, line breaks included. Throws PluginFailure.
std::u16string LoadCustomText();

// The template with each "%Artist" and "%Title" replaced in one left-to-right pass; inserted
// text is never scanned again.
std::u16string ExpandTemplate(std::u16string_view templ, std::u16string_view artist,
                              std::u16string_view title);

} // namespace zorvan_announce
