#pragma once
// The host's registry key HKLM\SOFTWARE\Varnock\Quibbel2, whose value "PluginDir" names the
// folder where the plug-in keeps its template, as the host (or a test standing in for it) sets it.

#include <windows.h>

#include <string>

namespace host_kit {

namespace host_key {
void Remove();
void CreateWithoutValue();
void SetPluginDir(const std::wstring& dir);                   // REG_SZ
void SetPluginDirRaw(DWORD type, const std::string& bytes);   // exactly these ANSI bytes
void SetPluginDirWide(DWORD type, const std::wstring& chars); // exactly these characters
} // namespace host_key

// A fresh, empty plug-in directory under the temp folder, named by the host's key while it
// lives; both go when it ends.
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

} // namespace host_kit
