#pragma once
// Puts a function of the test in place of one that a loaded module imports, for as long as the
// patch lives: the way to make a system call fail inside the real DLL.

#include <windows.h>

#include <string>
#include <vector>

namespace host {

// The names of every function a loaded module imports by name, from any DLL.
std::vector<std::string> ImportedNames(HMODULE module);

class ImportPatch {
public:
    // module: e.g. L"zorvan.dll"; function: the imported name, e.g. "WriteFile".
    ImportPatch(const wchar_t* module, const char* function, void* replacement);
    // The same for a module loaded from a given file, e.g. a copy of zorvan.dll in another folder.
    ImportPatch(HMODULE module, const char* function, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    bool applied() const { return slot_ != nullptr; }
    void* original() const { return original_; }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

} // namespace host
