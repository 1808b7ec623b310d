// The module's two exported entries (named in platform/linux/gtk_module.h); everything else in it stays
// private to it.

#include "shell/gtk/module.h"

namespace kavel::shell::gtk {
void show_message_box(const char* caption, const char* text);
}

extern "C" {

__attribute__((visibility("default"))) const kavel::shell::gtk::ModuleTable* kavel_gtk_shell() {
  static const kavel::shell::gtk::ModuleTable table{kavel::shell::gtk::kModuleAbi, &kavel::shell::gtk::run};
  return &table;
}

__attribute__((visibility("default"))) void kavel_gtk_message_box(const char* caption, const char* text) {
  kavel::shell::gtk::show_message_box(caption, text);
}

}  // extern "C"
