#include "platform/message_box.h"

#include <string>

#include "platform/linux/gtk_module.h"
#include "platform/module.h"

namespace kavel::platform {

void show_error_message(std::string_view caption, std::string_view text) {
  // The dialog is the shell's toolkit's; without its module there is nowhere to show it.
  auto entry = own_module_symbol(linux_os::kGtkModuleFile, linux_os::kGtkMessageBoxSymbol);
  if (!entry) return;
  reinterpret_cast<linux_os::GtkMessageBoxEntry>(*entry)(std::string(caption).c_str(), std::string(text).c_str());
}

}  // namespace kavel::platform
