/*
 * Makes a series of registry changes all-or-nothing. Before a value or tree is changed, its
 * previous state is appended to entries_; keys created on the way are recorded as trees that did
 * not exist. Failures return early and leave the clean-up to the destructor, which restores the
 * entries in reverse unless kept_ is set.
 */
#include "plugin/registration_journal.h"

#include <algorithm>
#include <iterator>

#include "core/wide_calls.h"
#include "plugin/return_if_failed.h"

namespace zorvan_plugin {

RegistrationJournal::~RegistrationJournal() {
    if (!kept_) Undo();
}

HRESULT RegistrationJournal::SetValue(const std::wstring& path, const wchar_t* name,
                                      const std::wstring& value, View view) {
    zorvan_win32::UniqueHkey key;
    RETURN_IF_FAILED(CreateKeyPath(path, view, key));
    // A null name means the key's default value and is recorded as an empty name.
    ValueBefore before{path, view, name ? name : L"", std::nullopt};
    DWORD type = REG_NONE, size = 0;
    // The first query has no buffer and learns only type and size; the second fetches the data.
    LONG status = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        before.value.emplace(RegistryValue{before.name, type, std::vector<BYTE>(size)});
        status = RegQueryValueExW(key.get(), name, nullptr, &before.value->type,
                                  before.value->data.data(), &size);
        RETURN_IF_WIN32_ERROR(status);
        // The second query reports the bytes it really delivered, which may be fewer than were
        // reserved.
        before.value->data.resize(size);
    } else if (status != ERROR_FILE_NOT_FOUND) {
        // A value whose old state cannot be read is not overwritten, since it could not be put
        // back.
        return HRESULT_FROM_WIN32(status);
    }
    // Recorded before the write: if appending throws, the value is still untouched.
    entries_.emplace_back(std::move(before));
    // The size counts bytes including the NUL, so "1.0" is written as (3 + 1) * 2 = 8.
    status =
        RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       // DWORD and size_t are both 32 bits here: nothing is widened.
                       // NOLINTNEXTLINE(bugprone-misplaced-widening-cast)
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return Win32Result(status);
}

// The whole tree is recorded first, so a deletion that stops halfway can be undone as well.
HRESULT RegistrationJournal::DeleteTree(const std::wstring& path, View view) {
    RETURN_IF_FAILED(RecordTree(path, view));
    return Win32Result(DeleteTreeAt(path.c_str(), view));
}

// Deletes the key only if it holds nothing beyond what the caller lists, and returns S_OK also
// when it stays. With FLAGS and HELPDIR listed, a version key that still has a subkey "0" is kept.
HRESULT RegistrationJournal::DeleteTreeIfOnly(const std::wstring& path, View view,
                                              std::initializer_list<const wchar_t*> ownSubkeys,
                                              bool ownDefault) {
    TreeBefore before{path, view, std::nullopt};
    RETURN_IF_FAILED(ReadTreeAt(path, view, before.tree));
    if (!before.tree) return S_OK;
    // The unnamed default value is tolerated only with ownDefault; a named value always keeps the
    // key.
    for (const RegistryValue& value : before.tree->values)
        if (!ownDefault || !value.name.empty()) return S_OK;
    // Only the names of direct subkeys are compared, so whatever lies beneath a listed one is
    // deleted with it.
    for (const KeyTree& subkey : before.tree->subkeys)
        if (std::none_of(ownSubkeys.begin(), ownSubkeys.end(), [&](const wchar_t* own) {
                return zorvan_win32::SameText(subkey.name, own);
            }))
            return S_OK;
    entries_.emplace_back(std::move(before));
    return Win32Result(DeleteTreeAt(path.c_str(), view));
}

HRESULT RegistrationJournal::RecordTree(const std::wstring& path, View view) {
    TreeBefore before{path, view, std::nullopt};
    RETURN_IF_FAILED(ReadTreeAt(path, view, before.tree)); // what cannot be put back is not changed
    entries_.emplace_back(std::move(before));
    return S_OK;
}

// Walks down one level at a time, because a single call for the full path would create missing
// parents without reporting them. Below the classes path, CLSID\X\ProgID takes the steps CLSID,
// CLSID\X and CLSID\X\ProgID; the last one stays open in key.
HRESULT RegistrationJournal::CreateKeyPath(const std::wstring& path, View view,
                                           zorvan_win32::UniqueHkey& key) {
    for (std::size_t end = path.find(L'\\', std::size(kClassesPath) - 1);;
         end = path.find(L'\\', end + 1)) {
        std::wstring part = path.substr(0, end);
        entries_.reserve(entries_.size() + 1); // recording a created key cannot throw
        DWORD disposition = 0;
        const LONG status =
            RegCreateKeyExW(ClassesHive(), part.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE | view, nullptr, key.put(), &disposition);
        RETURN_IF_WIN32_ERROR(status);
        // The empty tree stands for "was not there", which makes Undo delete the key.
        if (disposition == REG_CREATED_NEW_KEY)
            entries_.emplace_back(TreeBefore{std::move(part), view, std::nullopt});
        if (end == std::wstring::npos) return S_OK;
    }
}

void RegistrationJournal::Undo() noexcept {
    // Newest first, so a value set twice ends with its oldest content, and a created key goes
    // after the values written into it.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (const auto* value = std::get_if<ValueBefore>(&*it)) {
            zorvan_win32::UniqueHkey key;
            // An entry that cannot be restored is skipped so that the remaining ones still get
            // their turn.
            if (RegOpenKeyExW(ClassesHive(), value->path.c_str(), 0, KEY_SET_VALUE | value->view,
                              key.put()) != ERROR_SUCCESS)
                continue;
            if (value->value)
                RegSetValueExW(key.get(), ValueName(value->name), 0, value->value->type,
                               value->value->data.data(),
                               static_cast<DWORD>(value->value->data.size()));
            else
                RegDeleteValueW(key.get(), ValueName(value->name));
        } else if (const auto* tree = std::get_if<TreeBefore>(&*it)) {
            // Clearing the key first keeps later additions from mixing with the restored tree.
            DeleteTreeAt(tree->path.c_str(), tree->view);
            if (tree->tree) WriteTreeAt(*tree->tree, tree->view);
        }
    }
}

} // namespace zorvan_plugin
