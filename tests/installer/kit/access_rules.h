#pragma once
// Access rules a policy or another program's installer may set on a registry key, for as long as
// a test needs them.

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace installer_kit {

// The rules of a registry key of the 32-bit view replaced by sddl while this lives, then put back
// as they were: what a policy, or another program's installer, may set.
class KeyRules {
public:
    KeyRules(HKEY root, const std::wstring& key, const wchar_t* sddl) {
        if (RegOpenKeyExW(root, key.c_str(), 0, READ_CONTROL | WRITE_DAC | KEY_WOW64_32KEY,
                          &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD length = static_cast<DWORD>(original_.size());
        PSECURITY_DESCRIPTOR rules = nullptr;
        if (RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, original_.data(), &length) !=
                ERROR_SUCCESS ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &rules,
                                                                  nullptr))
            return;
        set_ = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, rules) == ERROR_SUCCESS;
        LocalFree(rules);
    }
    ~KeyRules() {
        if (set_) RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, original_.data());
        if (key_) RegCloseKey(key_);
    }
    explicit operator bool() const { return set_; }

private:
    HKEY key_ = nullptr;
    std::vector<BYTE> original_ = std::vector<BYTE>(4096);
    bool set_ = false;
};

// Everyone may do anything with the key but what the right names (KEY_SET_VALUE, DELETE, ...).
inline std::wstring AllBut(DWORD right) {
    wchar_t sddl[64];
    swprintf(sddl, 64, L"D:(D;;0x%lx;;;WD)(A;;KA;;;WD)", static_cast<unsigned long>(right));
    return sddl;
}

} // namespace installer_kit
