#pragma once
// A failure of the custom text file, as values: which step failed, on which path, the Windows
// error and, for the causes a user meets most and can do something about, that cause. The words
// the user reads for it are the announce floor's, beside the product's other texts.

#include <exception>
#include <string>

namespace zorvan_core {

enum class CustomTextStep {
    FormPath, // the path's full form
    Open,     // opening the file to read it
    Read,     // reading it
    TooLarge, // a file too large to read
    Save,     // replacing it
};

enum class CustomTextCause {
    Unknown,       // none of those below: the words give the Windows error number
    FileDenied,    // this user may not change or replace the file
    FolderDenied,  // this user may not create files in its folder
    HeldElsewhere, // another program has the file open
    FolderMissing, // the plug-in directory does not exist
    DiskFull,
    QuotaUsedUp,
    WriteProtected,
    ReadOnly, // the file is marked read-only
    IsFolder, // the name belongs to a folder
};

class CustomTextFileFailure : public std::exception {
public:
    CustomTextFileFailure(CustomTextStep step, std::u16string path, unsigned long error,
                          CustomTextCause cause)
        : step_(step), path_(std::move(path)), error_(error), cause_(cause) {}
    CustomTextStep step() const { return step_; }
    const std::u16string& path() const { return path_; }
    unsigned long error() const { return error_; } // 0 when the call gave no error code
    CustomTextCause cause() const { return cause_; }
    const char* what() const noexcept override { return "the custom text file failed"; }

private:
    CustomTextStep step_;
    std::u16string path_;
    unsigned long error_;
    CustomTextCause cause_;
};

} // namespace zorvan_core
