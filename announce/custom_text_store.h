#pragma once
// The user's announcement template, kept in "zvcustom.txt" in the host's plug-in directory and
// ending in CR LF: ANSI text when the ANSI code page holds it exactly, UTF-8 with its byte-order
// mark otherwise.

#include <string>
#include <string_view>

namespace zorvan_announce {

// The plug-in directory followed directly by "\zvcustom.txt".
std::u16string CustomTextPath();

// That path as the file functions are given it: full, and in its long form where it needs one.
std::u16string CustomTextFileName();

// The file's bytes for a template, and the template that bytes of a file hold: a UTF-8 mark
// (EF BB BF) means UTF-8, a UTF-16 LE mark (FF FE) UTF-16 LE, anything else the ANSI code page.
std::string EncodeCustomTextFile(std::u16string_view text);
std::u16string DecodeCustomTextFile(std::string_view bytes);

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
