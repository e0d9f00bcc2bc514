#pragma once
// Module-wide facts of the DLL: its handle, the count of live objects and server locks, and the
// type library, loaded once per process from the DLL's own file.

#include <windows.h>
#include <oaidl.h>

#include <string>

namespace zorvan_plugin {

HMODULE ModuleHandle();
std::wstring ModulePath();

void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);
bool ModuleInUse();

// The type information of _zorvan (not AddRef'ed: it lives as long as the process), or nullptr
// with the failure in *hr.
ITypeInfo* ZorvanTypeInfo(HRESULT* hr);

} // namespace zorvan_plugin
