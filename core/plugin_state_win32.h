#pragma once
// The DLL's per-thread states live in a Win32 TLS slot; DllMain hands them back.

namespace zorvan_core {

// The state of a thread that ends.
void ReleaseThreadState();
// Every state, when the DLL is unloaded while the process goes on.
void ReleaseAllStates();

} // namespace zorvan_core
