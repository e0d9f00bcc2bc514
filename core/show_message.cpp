/*
 * Passes the text on with one fixed caption and returns after dismissal.
 */
#include "core/show_message.h"

#include "core/system_calls.h"

namespace zorvan_core {

void ShowMessage(std::u16string_view text) { zorvan_sys::ShowMessageBox(text, u"Ambrelin"); }

} // namespace zorvan_core
