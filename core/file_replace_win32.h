#pragma once
// How the template file is saved on Windows: replaced whole, or not at all.

#include <windows.h>

#include <string>
#include <string_view>

namespace zorvan_win32 {

// Replaces the file at target (a full path in the form the file functions take) with bytes.
//
// The bytes go to a new file beside the target, named no longer than the target's own name, that
// has the target's attributes; once they are on disk it is renamed over the target, so a reader
// sees the old file or the new one, whole. The target's access rules are put on the file after it
// has taken the target's name, as ReplaceFileW carries them over; where that fails the text is
// still saved, under its directory's rules. A target that is read-only, or whose rules do not let
// this user write it, is refused as opening it for writing is. Another program that has the file
// open is waited for about a second in all; nothing else waits. On any failure the target stays
// byte for byte and the new file is gone. Throws PluginFailure, whose text names the file.
void ReplaceFileWhole(const std::u16string& target, std::string_view bytes);

// A failed file call: what failed, on which file, and the Windows error, as the host shows it.
[[noreturn]] void ThrowFileError(std::u16string_view what, std::u16string_view path,
                                 DWORD error = GetLastError());

} // namespace zorvan_win32
