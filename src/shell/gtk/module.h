#pragma once
// The WebKitGTK shell as a module of its own (see platform/linux/gtk_module.h): what it hands the
// executable. Both sides are built from the same tree in one build; the number below tells a module left
// over from another build, whose types may differ, from the right one.

#include <cstdint>

#include "shell/shell.h"

namespace kavel::shell::gtk {

inline constexpr std::uint32_t kModuleAbi = 2;

struct ModuleTable {
  std::uint32_t abi = kModuleAbi;
  Result<int> (*run)(AppContext context, StateStore state, CommandHandler commands, SetupHook setup) = nullptr;
};

// The backend's own run (shell::run of the executable hands over to it).
Result<int> run(AppContext context, StateStore state, CommandHandler commands, SetupHook setup);

}  // namespace kavel::shell::gtk
