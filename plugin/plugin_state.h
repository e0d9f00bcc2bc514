#pragma once
// Everything the plug-in remembers: one instance per thread, shared by every object created on
// that thread, created empty on first use and never reset.

#include <string>

namespace zorvan_plugin {

struct PluginState {
    std::u16string PluginDir;
    std::u16string Artist;
    std::u16string Title;
    bool LookupFailed = false;
};

PluginState& State();

// Windows only, called from DllMain: the state of an ending thread, and all states when the DLL
// is unloaded.
void ReleaseThreadState();
void ReleaseAllStates();

} // namespace zorvan_plugin
