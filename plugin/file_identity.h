#pragma once
// Which file a path names, as the registration asks it before removing what another copy
// registered.

#include <windows.h>

#include <string>

namespace zorvan_plugin {

// Whether the path a registration names (registered) is the file module: this very file by any
// spelling (a short name, other letter case, a ".." in it), judged by the file system's own
// identity of the two; or a file that is gone: an absolute path whose folder exists and can be
// listed and holds no such file. A path that names another file that exists is another copy's
// registration, and so is one that cannot be judged: a relative path, or one out of reach (a
// drive not mounted, a folder missing or closed to us). A file that exists but cannot be
// examined is judged by the two full paths.
bool IsThisFileOrGone(const std::wstring& registered, const std::wstring& module);

} // namespace zorvan_plugin
