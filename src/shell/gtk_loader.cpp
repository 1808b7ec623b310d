// The shell on Linux, as the executable sees it: the WebKitGTK backend lives in a module beside the
// executable (platform/linux/gtk_module.h), loaded the first time the notch asks for the web view.

#include <string>

#include "platform/linux/gtk_module.h"
#include "platform/module.h"
#include "shell/gtk/module.h"
#include "shell/shell.h"

namespace kavel::shell {
namespace {

using Entry = const gtk::ModuleTable* (*)();

Result<const gtk::ModuleTable*> load_module() {
  static const Result<const gtk::ModuleTable*> loaded = []() -> Result<const gtk::ModuleTable*> {
    const std::string what = "failed to create the application context: the web view module ";
    auto entry = platform::own_module_symbol(platform::linux_os::kGtkModuleFile, platform::linux_os::kGtkShellSymbol);
    if (!entry) return make_error(what + "is missing or damaged: " + entry.message());
    const gtk::ModuleTable* table = reinterpret_cast<Entry>(*entry)();
    if (table == nullptr || table->abi != gtk::kModuleAbi || table->run == nullptr) {
      return make_error(what + std::string(platform::linux_os::kGtkModuleFile) +
                        " belongs to another build of the program; build the program again");
    }
    return table;
  }();
  return loaded;
}

}  // namespace

Status web_view_available() {
  auto module = load_module();
  if (!module) return module.error();
  return Status::success();
}

Result<int> run(AppContext context, StateStore state, CommandHandler commands, SetupHook setup) {
  auto module = load_module();
  if (!module) return module.error();
  return (*module)->run(std::move(context), std::move(state), std::move(commands), std::move(setup));
}

}  // namespace kavel::shell
