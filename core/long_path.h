#pragma once

#include <string>
#include <string_view>

namespace zorvan_core {

inline constexpr std::size_t kMaxPath = 260; // MAX_PATH

// A full path as the file functions take it at any length: from MAX_PATH characters on, in its
// "\\?\" form ("\\?\UNC\server\share\..." for a share); shorter ones, and ones already in a
// device or extended form, unchanged.
std::u16string ExtendedLengthPath(std::u16string_view fullPath);

} // namespace zorvan_core
