#pragma once
// The few operating-system calls the plug-in's behaviour needs. The Windows build links the real
// implementation (system_calls_win32.cpp); the native test build links a scripted fake.

#include <optional>
#include <string>
#include <string_view>

namespace zorvan_sys {

// Text of the top-level window of class "ZORVAN2000_CLASS", read with the wide window functions
// (the system converts the title of an ANSI window). nullopt when no such window exists.
std::optional<std::u16string> ReadPlayerWindowText();

// Registry value types that matter to the plug-in (the Windows REG_* numbers).
constexpr unsigned long kRegString = 1;       // REG_SZ
constexpr unsigned long kRegExpandString = 2; // REG_EXPAND_SZ

struct RegistryValue {
    enum class Outcome { KeyMissing, ValueMissing, Read };
    Outcome outcome = Outcome::KeyMissing;
    unsigned long type = 0;
    std::u16string data; // exactly the characters the registry returned
};

// Value "PluginDir" of HKEY_LOCAL_MACHINE\SOFTWARE\Varnock\Quibbel2, read-only, of any length.
RegistryValue ReadHostPluginDirValue();

// Environment references (%NAME%) expanded as Windows does.
std::u16string ExpandEnvironment(std::u16string_view text);

// A modal message box with a single OK button and no icon; returns when it is dismissed.
void ShowMessageBox(std::u16string_view text, std::u16string_view caption);

// Text from the system ANSI code page.
std::u16string FromAnsi(std::string_view ansi);
// The text in the ANSI code page when every character converts exactly (no best fit, no default
// character); nullopt otherwise.
std::optional<std::string> ToAnsiExactly(std::u16string_view text);

// Locale-aware letter case.
std::u16string ToLower(std::u16string_view text);
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// The full form of a path (the plug-in directory's at start-up, the custom text file's at each
// save and load), a relative one resolved against the current directory. Throws
// zorvan_core::CustomTextFileFailure (CustomTextStep::FormPath) when the system cannot form it;
// start-up passes that over and keeps the name as stored.
std::u16string FullPath(std::u16string_view path);

// Replaces the custom text file at path with the given bytes whole, or leaves it as it was; the
// contract of a save (attributes, access rules, the wait for other programs, what is refused) is
// written once, at ReplaceCustomTextFile in core/custom_text_file/custom_text_file_win32.h.
// Throws zorvan_core::CustomTextFileFailure.
void ReplaceCustomTextFile(std::u16string_view path, std::string_view bytes);

// All bytes of the existing custom text file, opened so that other programs may go on reading,
// writing or deleting it. Throws zorvan_core::CustomTextFileFailure when it cannot be opened or
// read.
std::string ReadCustomTextFile(std::u16string_view path);

} // namespace zorvan_sys
