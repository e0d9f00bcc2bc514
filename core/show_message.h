#pragma once

#include <string_view>

namespace zorvan_core {

// Every message the user sees: modal, OK only, no icon, caption "Ambrelin".
void ShowMessage(std::u16string_view text);

} // namespace zorvan_core
