#pragma once
// Start-up around the shell: the single-instance claim against the real system, and the setup hook that
// places the notch and starts the program's long-running threads in their order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/foreground_hook.h"
#include "app/self_restart.h"
#include "main/single_instance.h"
#include "monitor/proc_index.h"
#include "monitor/records.h"
#include "monitor/refresh.h"
#include "util/guarded.h"
#include "shell/shell.h"
#include "util/result.h"

namespace kavel::startup {

// This process and the system's windows, processes and clock. Taking the marker stores it in the
// process-wide slot, where it stays until the process ends (or the restart chain gives up).
OwnProgram own_program();
InstanceSystem process_instance_system();

struct SetupServices {
  std::filesystem::path profile;
  app::ThreadSpawner spawn;
  app::NotchProbe notch;
  // Made on the main thread, inside the setup hook, for the application being set up.
  std::function<app::RestartEffects(std::weak_ptr<shell::App>)> restart_effects;
  std::function<Status(app::Emitter)> start_foreground_hook;
  std::function<Status(std::shared_ptr<Guarded<monitor::UiState>>, std::shared_ptr<Guarded<monitor::ProcIndex>>,
                       monitor::StateEmitter, const std::filesystem::path&)>
      start_state_poller;
};
SetupServices process_setup_services(std::filesystem::path profile);

// The shell's setup hook: places window "main" collapsed (a missing window, or one whose geometry cannot
// be read, takes the restart path at once), stores its native handle, starts the watchdog, installs the
// cover list from the settings, then starts the foreground hook and, last, the state poller. Fails with
// "failed to spawn thread..." when a thread cannot be started.
Status setup_app(shell::App& app, std::uint32_t restart_count, const SetupServices& services);

}  // namespace kavel::startup
