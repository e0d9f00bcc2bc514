#pragma once
// The name by which hosts create the plug-in: registered for the class, and the source of the
// errors its calls raise.

namespace zorvan_plugin {

inline constexpr wchar_t kProgId[] = L"zorvansong.zorvan";

} // namespace zorvan_plugin
