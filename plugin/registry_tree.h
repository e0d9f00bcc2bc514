#pragma once
// The machine's classes, where the registration lives, and whole trees of keys there: read so
// they can be put back, deleted, and written back as they were read.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvan_plugin {

// Registration is machine-wide: every key is read and written by name under
// HKEY_LOCAL_MACHINE\Software\Classes. HKEY_CLASSES_ROOT is a merged view that stores a value in
// the current user's classes when the key exists there (an elevated setup program would register
// the plug-in for the administrator alone); RegisterTypeLib writes through that view too.
// ClassesHive() is HKEY_LOCAL_MACHINE, and every path under it starts with kClassesPath.
HKEY ClassesHive() noexcept;
inline constexpr wchar_t kClassesPath[] = L"Software\\Classes\\";

// A key of the classes (L"CLSID\\{...}"), as a path under ClassesHive().
std::wstring ClassesKey(const std::wstring& key);

// The registry views of a key: view 0 is this process's own; KEY_WOW64_32KEY and KEY_WOW64_64KEY
// name one on 64-bit Windows (and are ignored on 32-bit Windows).
using View = REGSAM;

struct RegistryValue {
    std::wstring name; // empty: the key's default value
    DWORD type;
    std::vector<BYTE> data;
};

// A key with all its values and subkeys, as read at one moment.
struct KeyTree {
    std::wstring name; // relative to the key it was read under
    std::vector<RegistryValue> values;
    std::vector<KeyTree> subkeys;
};

// The name a registry call takes for a value: null for the default value.
const wchar_t* ValueName(const std::wstring& name);

// What is there now under path (under ClassesHive()), so it can be put back: the whole tree, or
// nothing when the key is missing.
HRESULT ReadTreeAt(const std::wstring& path, View view, std::optional<KeyTree>& tree);

// Deletes the key at path (under ClassesHive()) with everything below it; deleting a key that is
// not there succeeds. Allocates nothing.
LONG DeleteTreeAt(const wchar_t* path, View view) noexcept;

// Writes a tree read by ReadTreeAt back in its place, as far as the registry lets it. Allocates
// nothing, so it also runs while memory is short.
void WriteTreeAt(const KeyTree& tree, View view) noexcept;

} // namespace zorvan_plugin
