#pragma once
// UTF-8 and UTF-16 bytes to and from the plug-in's UTF-16 text, without the system: what the
// template file holds when the ANSI code page cannot hold it.

#include <string>
#include <string_view>

namespace zorvan_core {

// UTF-8; a lone surrogate is written as its own three bytes, so every UTF-16 text comes back
// whole from FromUtf8.
std::string ToUtf8(std::u16string_view text);
// Each byte that does not begin a well-formed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view bytes);
// UTF-16 in either byte order; an odd last byte becomes U+FFFD.
std::u16string FromUtf16Le(std::string_view bytes);
std::u16string FromUtf16Be(std::string_view bytes);

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code points beyond
// U+10FFFF) holding at least one character outside ASCII: what an editor that saves UTF-8
// without a byte-order mark writes, and what ANSI text outside ASCII almost never is.
bool IsUtf8BeyondAscii(std::string_view bytes);

} // namespace zorvan_core
