#pragma once
// Self-registration: the class, its ProgID, the in-process server and the type library, all
// machine-wide under HKEY_LOCAL_MACHINE\Software\Classes (never the merged HKEY_CLASSES_ROOT).

#include <windows.h>

namespace zorvan_plugin {

// The first failure's own HRESULT (E_ACCESSDENIED and the like, as a user who is not an
// administrator meets it; SELFREG_E_TYPELIB when the type library cannot be loaded). A failed
// registration leaves the class and the type library registered exactly as they were before it, the
// library's path included.
HRESULT RegisterServer();
// Removes the class and this version's entry of the type library where they name this module's
// file (by any spelling) or a file that is gone; what names another copy, or a file that cannot
// be judged, is left as it is, and so are the library's other versions, languages and platforms.
// Succeeds also when nothing is registered. A failed unregistration puts back what it removed.
HRESULT UnregisterServer();

} // namespace zorvan_plugin
