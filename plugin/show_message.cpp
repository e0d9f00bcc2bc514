/*
 * Shows the given text in a message box titled Ambrelin.
 */
#include "show_message.h"

#include "system_calls.h"

namespace zorvan_plugin {

void ShowMessage(std::u16string_view text) { zorvan_sys::ShowMessageBox(text, u"Ambrelin"); }

} // namespace zorvan_plugin
