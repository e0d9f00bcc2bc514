/*
 * Reads, deletes and rewrites whole registry trees under HKEY_LOCAL_MACHINE. ReadTreeAt opens the
 * top key and ReadTree copies its values and subkeys into nested KeyTree objects; WriteTreeAt
 * walks such a tree the other way, creating each key before its values and children. The top tree
 * is named by its full path and the nested ones by their own key name, so writing back starts at
 * ClassesHive(). Reading stops at the first failure, while writing carries on past one.
 */
#include "plugin/registry_tree.h"

#include <algorithm>

#include "core/win32_handles.h"
#include "plugin/return_if_failed.h"

namespace zorvan_plugin {

namespace {

// Recursive over the keys' nesting, which the registry limits to 512 levels; the trees read are
// the registration's own, a few levels deep.
HRESULT ReadTree(HKEY key, KeyTree& tree) { // NOLINT(misc-no-recursion)
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestValueName = 0, largestValue = 0;
    RETURN_IF_WIN32_ERROR(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey,
                                           nullptr, &values, &longestValueName, &largestValue,
                                           nullptr, nullptr));
    // The lengths reported leave out the terminating null, hence the 1: with a longest subkey of
    // 38 characters and a longest value name of 14, the buffer holds 39.
    std::vector<wchar_t> name(std::max(longestSubkey, longestValueName) + 1);
    for (DWORD i = 0; i < values; ++i) {
        RegistryValue value{{}, REG_NONE, std::vector<BYTE>(largestValue)};
        // Both lengths are in/out: each call overwrites them with what it used, so they are set to
        // the full capacity again on every pass.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = largestValue;
        const LONG status = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &value.type,
                                          value.data.data(), &size);
        // Values may be deleted by another process since the count was taken; running out early is
        // not a failure.
        if (status == ERROR_NO_MORE_ITEMS) break;
        RETURN_IF_WIN32_ERROR(status);
        value.name.assign(name.data(), nameLength);
        value.data.resize(size);
        tree.values.push_back(std::move(value));
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        const LONG status =
            RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        RETURN_IF_WIN32_ERROR(status);
        KeyTree subtree{std::wstring(name.data(), nameLength), {}, {}};
        zorvan_win32::UniqueHkey subkey;
        const LONG opened = RegOpenKeyExW(key, subtree.name.c_str(), 0, KEY_READ, subkey.put());
        RETURN_IF_WIN32_ERROR(opened);
        RETURN_IF_FAILED(ReadTree(subkey.get(), subtree));
        tree.subkeys.push_back(std::move(subtree));
    }
    return S_OK;
}

// Recursive as ReadTree is.
void WriteTree(HKEY parent, const KeyTree& tree, View view) noexcept { // NOLINT(misc-no-recursion)
    zorvan_win32::UniqueHkey key;
    if (RegCreateKeyExW(parent, tree.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE | view, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    for (const RegistryValue& value : tree.values)
        RegSetValueExW(key.get(), ValueName(value.name), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    for (const KeyTree& subtree : tree.subkeys) WriteTree(key.get(), subtree, view);
}

} // namespace

HKEY ClassesHive() noexcept { return HKEY_LOCAL_MACHINE; }

std::wstring ClassesKey(const std::wstring& key) { return kClassesPath + key; }

const wchar_t* ValueName(const std::wstring& name) { return name.empty() ? nullptr : name.c_str(); }

HRESULT ReadTreeAt(const std::wstring& path, View view, std::optional<KeyTree>& tree) {
    zorvan_win32::UniqueHkey key;
    const LONG status = RegOpenKeyExW(ClassesHive(), path.c_str(), 0, KEY_READ | view, key.put());
    // The caller's tree is left untouched here, so it must come in empty for a missing key to read
    // as none.
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    RETURN_IF_WIN32_ERROR(status);
    tree.emplace(KeyTree{path, {}, {}});
    // If this fails, tree already holds whatever was read so far; only the HRESULT tells a whole
    // tree from a partial one.
    return ReadTree(key.get(), *tree);
}

LONG DeleteTreeAt(const wchar_t* path, View view) noexcept {
    {
        zorvan_win32::UniqueHkey key;
        LONG status = RegOpenKeyExW(
            ClassesHive(), path, 0,
            DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | view, key.put());
        if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        // With a null subkey name this empties the key but leaves the key itself, which is deleted
        // below.
        if (status == ERROR_SUCCESS) status = RegDeleteTreeW(key.get(), nullptr);
        if (status != ERROR_SUCCESS) return status;
    }
    // The handle is closed by now: a key deleted while still open is only marked for deletion, and
    // creating it again would fail until the last handle closes.
    const LONG status = RegDeleteKeyExW(ClassesHive(), path, view, 0);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

void WriteTreeAt(const KeyTree& tree, View view) noexcept { WriteTree(ClassesHive(), tree, view); }

} // namespace zorvan_plugin
