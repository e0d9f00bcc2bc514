/*
 * Walks the import tables of a module already mapped into this process, either to list the
 * functions it imports by name or to redirect one of them. The patching constructor reads the name
 * table and the address table side by side, keeps the matching slot with its old pointer, then
 * stores the replacement. The destructor writes the old pointer back. When nothing matches, the
 * slot stays null and there is nothing to restore.
 */
#include "tests/wine/import_patch.h"

#include <cstring>

namespace host {

namespace {
void Write(void** slot, void* value) {
    DWORD old = 0;
    // Import slots can lie on a read-only page once the loader has filled them, so the page is
    // made writable for this one store and then gets its former protection back.
    VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
}
IMAGE_IMPORT_DESCRIPTOR* Imports(BYTE* base) {
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    return reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
}
} // namespace

std::vector<std::string> ImportedNames(HMODULE module) {
    std::vector<std::string> found;
    auto* base = reinterpret_cast<BYTE*>(module);
    if (!base) return found;
    for (auto* import = Imports(base); import->Name; ++import)
        for (auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
             names->u1.AddressOfData; ++names)
            if (!IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                found.emplace_back(reinterpret_cast<const char*>(
                    reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name));
    return found;
}

ImportPatch::ImportPatch(const wchar_t* module, const char* function, void* replacement)
    : ImportPatch(GetModuleHandleW(module), function, replacement) {}

ImportPatch::ImportPatch(HMODULE module, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    if (!base) return;
    for (auto* import = Imports(base); import->Name; ++import) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        // Entry n of one table belongs to entry n of the other: the loader overwrites the
        // FirstThunk entries with addresses, so the name must be read through OriginalFirstThunk.
        // An import by ordinal has no name, yet both pointers still step past it.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            slot_ = reinterpret_cast<void**>(&slots->u1.Function);
            original_ = *slot_;
            Write(slot_, replacement);
            return;
        }
    }
}

ImportPatch::~ImportPatch() {
    if (slot_) Write(slot_, original_);
}

} // namespace host
