#pragma once
// Files as the host side looks at them: the names in a folder, and a file's bytes.

#include <optional>
#include <string>
#include <vector>

namespace host_kit {

// The entries of a folder, "." and ".." aside, sorted.
std::vector<std::wstring> NamesIn(const std::wstring& folder);

// All bytes of a file, or nothing when it cannot be opened.
std::optional<std::string> ReadBytes(const std::wstring& path);
// A new file (or a replaced one) with exactly these bytes; false when it cannot be written.
bool WriteBytes(const std::wstring& path, const std::string& bytes);

} // namespace host_kit
