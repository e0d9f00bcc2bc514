#pragma once

#include <string>
#include <string_view>

namespace zorvan_core {

inline constexpr std::size_t kMaxPath = 260; // MAX_PATH

// A full path as the file functions take it at any length: from MAX_PATH characters on, in its
// "\\?\" form ("\\?\UNC\server\share\..." for a share); shorter ones, and ones already in a
// device or extended form, unchanged.
std::u16string ExtendedLengthPath(std::u16string_view fullPath);

// Whether path names the same place whatever the current directory and drive: "X:\..." or a
// "\\..." share or device path (either slash). "\dir", "X:dir" and "dir" are relative.
bool IsFullyQualifiedPath(std::u16string_view path);

} // namespace zorvan_core
