#pragma once
// The custom text store: the user's custom announce text (the announcement template), kept in
// "zvcustom.txt" in the host's plug-in directory and ending in CR LF: ANSI text when the ANSI
// code page holds it exactly and those bytes read back as ANSI, UTF-8 with its byte-order mark
// otherwise.

#include <string>
#include <string_view>

namespace zorvan_announce {

// The host's plug-in directory followed directly by "\zvcustom.txt", as the host names it.
std::u16string CustomTextPathInPluginDir();

// That path as the file functions are given it: full, and in its long form where it needs one.
// Throws PluginFailure when the system cannot form it.
std::u16string CustomTextPathForFileCalls();

// The file's bytes for a template, and the template that bytes of a file hold: a UTF-8 mark
// (EF BB BF) means UTF-8, a UTF-16 LE mark (FF FE) UTF-16 LE, a UTF-16 BE mark (FE FF) UTF-16 BE
// (which saves never write); without a mark, bytes that are well-formed UTF-8 with at least one
// character beyond ASCII are UTF-8 (as editors save it), anything else the ANSI code page.
std::string EncodeCustomTextFile(std::u16string_view text);
std::u16string DecodeCustomTextFile(std::string_view bytes);

// Stores the template; the previous file stays as it was unless the new one is complete.
// Throws PluginFailure (the file's failure in words), also while no plug-in directory is known.
void SaveCustomText(std::u16string_view text);

// The whole stored file, line breaks included. Throws PluginFailure.
std::u16string LoadCustomText();

// The template with each "%Artist" and "%Title" replaced in one left-to-right pass; inserted
// text is never scanned again.
std::u16string ExpandTemplate(std::u16string_view templ, std::u16string_view artist,
                              std::u16string_view title);

} // namespace zorvan_announce
