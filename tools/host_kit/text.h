#pragma once
// Text in a code page (CP_ACP, CP_UTF8, ...) and back, and text on the standard handles in any
// script: wide at a console, UTF-8 bytes in a pipe or file.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace host_kit {

std::string Narrow(UINT codePage, const std::wstring& text);
std::wstring Widen(UINT codePage, const std::string& text);

// Whether the handle is a console (input or screen buffer) rather than a pipe or file.
bool IsConsole(HANDLE handle);

// Writes text to a standard handle: to a console as wide characters (WriteConsoleW), so the
// terminal shows every script whatever its code page; to a pipe or file as UTF-8 bytes. False
// when it cannot be written.
bool WriteText(HANDLE out, const std::wstring& text);

// The pieces WriteText hands to a console, one call each: a console takes a limited number of
// characters per call. Each is at most maxPiece characters long (at least 2) and never ends
// between the two halves of a character beyond the Basic Multilingual Plane, which a console
// would show as two broken ones.
constexpr size_t kConsolePiece = 8192;
std::vector<std::wstring_view> ConsolePieces(std::wstring_view text,
                                             size_t maxPiece = kConsolePiece);

// Lines of a standard input, without their line break. A console is read wide (ReadConsoleW),
// so whatever is typed arrives exactly; a pipe or file is read as bytes. At a console, Ctrl-D
// (what a Unix terminal types for the end of input) or Ctrl-Z (what Windows' console types) on
// an empty line ends the input; on a line with text it does nothing, and the line is still
// being typed (the cursor at its end).
class LineReader {
public:
    explicit LineReader(HANDLE in) : in_(in), console_(IsConsole(in)) {}
    bool console() const { return console_; }
    // Whether the input has ended (the last line, if any, was typed without Enter).
    bool ended() const { return ended_; }

    // The next line as text (a pipe's bytes as UTF-8); false at the end of input.
    bool Read(std::wstring& line);
    // The next line of a pipe or file as its bytes; false at the end of input. At a console,
    // the typed text in UTF-8.
    bool ReadBytes(std::string& line);

private:
    bool ReadTyped(std::wstring& line);

    HANDLE in_;
    bool console_;
    bool ended_ = false;
    std::string pending_; // bytes read past the last line
};

} // namespace host_kit
