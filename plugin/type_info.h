#pragma once
// The type information of _zorvan, which drives IDispatch: loaded from the DLL's own file on
// first use and kept while the DLL is loaded.

#include <windows.h>
#include <oaidl.h>

namespace zorvan_plugin {

// An AddRef'd ITypeInfo in *info, or the load's failure (nothing cached, so the next call tries
// again).
HRESULT ZorvanTypeInfo(ITypeInfo** info);

// When the DLL is unloaded while the process goes on: releases what is kept.
void ReleaseTypeInfo();
// When the process ends: oleaut32 may be gone, so what is kept is left to the process.
void AbandonTypeInfo();

} // namespace zorvan_plugin
