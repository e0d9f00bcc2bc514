#pragma once
// A fresh, empty plug-in directory under the temp folder, named as "PluginDir" in the host's key
// HKLM\SOFTWARE\Varnock\Quibbel2 while it lives; both go when it ends.

#include <string>

namespace zvclient {

class ScratchPluginDir {
public:
    explicit ScratchPluginDir(const std::wstring& namePrefix);
    ~ScratchPluginDir();
    ScratchPluginDir(const ScratchPluginDir&) = delete;
    ScratchPluginDir& operator=(const ScratchPluginDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring templateFile() const { return path_ + L"\\zvcustom.txt"; }

private:
    std::wstring path_;
};

} // namespace zvclient
