#pragma once
// Module-wide facts of the DLL: its own file and the count of live objects and server locks.

#include <string>

namespace zorvan_plugin {

std::wstring ModulePath();

void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);
bool ModuleInUse();

} // namespace zorvan_plugin
