#pragma once
// Which file a path names, as the registration asks it before removing what another copy
// registered.

#include <windows.h>

#include <string>

namespace zorvan_plugin {

// Whether the path a registration names (registered) is the file module: this very file by any
// spelling (a short name, other letter case, a ".." in it), judged by the file system's own
// identity of the two; or a file that is gone. A path that names another file that exists is
// another copy's registration. A file that exists but cannot be examined is judged by the two
// full paths.
bool IsThisFileOrGone(const std::wstring& registered, const std::wstring& module);

} // namespace zorvan_plugin
