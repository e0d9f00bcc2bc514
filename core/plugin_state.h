#pragma once
// Everything the plug-in remembers: one instance per thread, shared by every object created on
// that thread, created empty on first use and never reset.

#include <string>

namespace zorvan_core {

struct PluginState {
    std::u16string PluginDir;
    std::u16string Artist;
    std::u16string Title;
    bool LookupFailed = false;
};

PluginState& State();

} // namespace zorvan_core
