#pragma once
// The few operating-system calls the plug-in's behaviour needs. The Windows build links the real
// implementation (system_calls_win32.cpp); the native test build links a scripted fake.

#include <optional>
#include <string>
#include <string_view>

namespace zorvan_sys {

// Text of the top-level window of class "ZORVAN2000_CLASS": exactly the bytes GetWindowTextA
// returned (ANSI code page). nullopt when no such window exists.
std::optional<std::string> ReadPlayerWindowText();

// Registry value types that matter to the plug-in (the Windows REG_* numbers).
constexpr unsigned long kRegString = 1;       // REG_SZ
constexpr unsigned long kRegExpandString = 2; // REG_EXPAND_SZ

struct RegistryValue {
    enum class Outcome { KeyMissing, ValueMissing, Read };
    Outcome outcome = Outcome::KeyMissing;
    unsigned long type = 0;
    std::string data; // exactly the bytes the registry returned
};

// Value "PluginDir" of HKEY_LOCAL_MACHINE\SOFTWARE\Varnock\Quibbel2, read-only, of any length.
RegistryValue ReadHostPluginDirValue();

// Environment references (%NAME%) in ANSI text expanded as Windows does.
std::string ExpandEnvironment(std::string_view ansi);

// A modal message box with a single OK button and no icon; returns when it is dismissed.
void ShowMessageBox(std::u16string_view text, std::u16string_view caption);

// Conversions to and from the system ANSI code page.
std::u16string FromAnsi(std::string_view ansi);
std::string ToAnsi(std::u16string_view text);

// Locale-aware letter case.
std::u16string ToLower(std::u16string_view text);
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// Replaces the file at path with the given bytes only once they are completely written: on any
// failure the previous file is left as it was and nothing else remains. Throws PluginFailure.
void ReplaceFileContents(std::u16string_view path, std::string_view bytes);

// All bytes of an existing file. Throws PluginFailure when it cannot be opened or read.
std::string ReadFileContents(std::u16string_view path);

} // namespace zorvan_sys
