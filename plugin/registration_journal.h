#pragma once
// The undo journal of a registration or unregistration: every change it makes to the machine's
// classes, recorded before it is made, and put back unless the whole of it worked.

#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/win32_handles.h"
#include "plugin/registry_tree.h"

namespace zorvan_plugin {

// Each step writes its entry before it changes anything, so a step cut short (by a refusal or by
// an exception) is taken back too; unless kept, the destructor puts everything back, newest
// first. Paths are keys under ClassesHive() (ClassesKey).
class RegistrationJournal {
public:
    RegistrationJournal() = default;
    ~RegistrationJournal();
    RegistrationJournal(const RegistrationJournal&) = delete;
    RegistrationJournal& operator=(const RegistrationJournal&) = delete;

    // Writes a string value (name null: the key's default value), creating the key and the keys
    // above it below the classes' own key as needed.
    HRESULT SetValue(const std::wstring& path, const wchar_t* name, const std::wstring& value,
                     View view);
    // Deletes the key with everything below it; deleting a key that is not there succeeds.
    HRESULT DeleteTree(const std::wstring& path, View view);
    // Deletes the key with everything below it when it holds nothing but what is named as the
    // caller's own: the subkeys in ownSubkeys and, if ownDefault, its default value. A key that
    // holds anything else (another registration's entry), or is not there, stays as it is.
    HRESULT DeleteTreeIfOnly(const std::wstring& path, View view,
                             std::initializer_list<const wchar_t*> ownSubkeys, bool ownDefault);
    // What was done stays.
    void Keep() { kept_ = true; }

private:
    struct ValueBefore {
        std::wstring path;
        View view;
        std::wstring name;
        std::optional<RegistryValue> value; // none: the value did not exist
    };
    struct TreeBefore {
        std::wstring path;
        View view;
        std::optional<KeyTree> tree; // none: the key did not exist
    };
    using Entry = std::variant<ValueBefore, TreeBefore>;

    HRESULT RecordTree(const std::wstring& path, View view);
    // Creates the key one level at a time below the classes' own key, so each key this call
    // creates is recorded.
    HRESULT CreateKeyPath(const std::wstring& path, View view, zorvan_win32::UniqueHkey& key);
    // Allocates nothing, so a registration cut short by a lack of memory is still taken back.
    void Undo() noexcept;

    std::vector<Entry> entries_;
    bool kept_ = false;
};

} // namespace zorvan_plugin
