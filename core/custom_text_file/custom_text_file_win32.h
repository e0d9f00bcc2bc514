#pragma once
// The custom text file on Windows: read whole, replaced whole, and a failure of either reported
// with its cause, so that the user can be told what to do about it.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/custom_text_file/custom_text_file_failure.h"

namespace zorvan_win32 {

// All bytes of the file at path (a full path in the form the file functions take), opened with
// read, write and delete sharing, so a file that an editor or another save holds still reads.
// Throws CustomTextFileFailure when it cannot be opened or read.
std::string ReadCustomTextFile(const std::u16string& path);

// Replaces the file at target (a full path in the form the file functions take) with bytes, or
// leaves it as it was.
//
// - The bytes go to a new file beside the target, "zv" and six hex digits ".tmp", no longer than
//   the target's own name. That file is opened once, sharing nothing but reading, and everything
//   happens through that handle: it is written and flushed, gets the target's attributes and access
//   rules (protected from inheritance or not, as the target's were), and is renamed over the
//   target. No other program can change, rename or delete it meanwhile, and since the access
//   granted at creation is not checked again, rules that deny deleting never block the rename.
//   Where the rules cannot be set the text is saved all the same, under its folder's rules.
// - A reader sees the old file or the new one, whole. On any failure the target stays byte for
//   byte and the new file is deleted through its handle.
// - A target that is a folder, read-only, or that this user may not write or delete is refused
//   before anything is written. A target that is a link is judged as the link itself, which is
//   what the rename replaces.
// - Another program that has the target open is waited for (sharing violations, and access
//   denied from the rename, which is how Windows answers a target open without delete sharing):
//   the save waits for other programs at most about a second by the clock, however long each
//   pause really lasts. Nothing else waits, and no lock or named object is taken; a single
//   Windows call can still block by itself for longer (an oplock break, a network share).
// - New files of earlier saves whose host died mid-save are deleted, but only regular files of
//   exactly that name that no one has open: a save in progress elsewhere is never touched.
//
// Throws CustomTextFileFailure, which names the file, the Windows error and, for the common
// causes, what stopped it.
void ReplaceCustomTextFile(const std::u16string& target, std::string_view bytes);

// What a failed file call acted on, which decides what its "access denied" means: the file
// itself, the folder it lies in, or the file's name, which Windows does not give up to a rename
// while another program has the file open.
enum class FailedOn { File, Folder, Rename };

using zorvan_core::CustomTextStep;

// A failed file call: the step that failed, on which path, with its error and the cause for the
// common ones (access denied to the file or its folder, another program holding it, a folder
// that does not exist, a full disk or used-up quota, a write-protected disk).
[[noreturn]] void ThrowFileError(CustomTextStep step, std::u16string_view path,
                                 DWORD error = GetLastError(), FailedOn on = FailedOn::File);

// The causes that a file's attributes show before any call fails.
[[noreturn]] void ThrowReadOnly(CustomTextStep step, std::u16string_view path);
[[noreturn]] void ThrowIsFolder(CustomTextStep step, std::u16string_view path);

} // namespace zorvan_win32
