#pragma once
// Text in a code page (CP_ACP, CP_UTF8, ...) and back.

#include <windows.h>

#include <string>

namespace host_kit {

std::string Narrow(UINT codePage, const std::wstring& text);
std::wstring Widen(UINT codePage, const std::string& text);

} // namespace host_kit
