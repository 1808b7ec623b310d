/*
 * Binds the start-up rules to the running process. own_program and process_instance_system give
 * claim_single_instance its view of this process and of the system. process_setup_services gives
 * setup_app its thread starters, and setup_app uses them in a fixed order, returning at the first
 * step that fails.
 */
#include "main/startup.h"

#include <thread>

#include "app/cover_list.h"
#include "app/notch_layout.h"
#include "app/process_values.h"
#include "app/settings.h"
#include "control/mode_memory.h"
#include "main/page_events.h"
#include "platform/instance_lock.h"
#include "platform/self.h"
#include "platform/threads.h"
#include "platform/top_windows.h"
#include "util/text.h"

namespace kavel::startup {

OwnProgram own_program() {
  OwnProgram own;
  own.pid = platform::current_process_id();
  // When the executable path cannot be read, path and file_name both stay empty, and
  // other_instance_pids then reports no copies at all.
  if (auto path = platform::executable_path()) {
    own.path = *path;
    // A path with no file name leaves file_name empty, so is_other_instance can then match copies
    // only by their full image path.
    if (path->has_filename()) own.file_name = path->filename().string();
  }
  own.logon_session = platform::current_logon_session();
  own.desktop = platform::current_desktop();
  return own;
}

InstanceSystem process_instance_system() {
  InstanceSystem system;
  system.claim_marker = [] {
    auto claim = platform::InstanceLock::claim(kInstanceMutexName);
    // A marker that cannot be taken reports false, which claim_single_instance treats as no other
    // copy holding it.
    if (!claim) return false;
    // The lock is moved into the process-wide slot so that it outlives this lambda's local claim.
    app::instance_mutex().store(std::move(claim->lock));
    return claim->existed;
  };
  system.list_windows = platform::list_top_windows;
  system.list_processes = [](const platform::ProcessQuery& query) { return platform::list_processes(query); };
  // other_instance_windows also returns hidden windows, so the window is shown on top before it is
  // brought to the foreground.
  system.surface = [](platform::NativeWindow window) {
    platform::show_on_top(window);
    platform::bring_to_foreground(window);
  };
  // The result of ending is dropped: a copy that does not end stays running, and
  // claim_single_instance still returns go_on after its wait.
  system.end_process = [](platform::ProcessId pid) { (void)platform::end_process(pid); };
  system.now = [] { return std::chrono::steady_clock::now(); };
  system.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return system;
}

SetupServices process_setup_services(std::filesystem::path profile) {
  SetupServices services;
  services.profile = std::move(profile);
  services.spawn = platform::spawn_detached_thread;
  services.notch = app::process_notch_probe();
  services.restart_effects = [](std::weak_ptr<shell::App> app) {
    // get_id is read when the lambda runs, so the effects carry the id of the calling thread,
    // which is the main thread when setup_app calls it.
    return app::process_restart_effects(std::move(app), std::this_thread::get_id());
  };
  services.start_foreground_hook = app::spawn_foreground_hook;
  services.start_state_poller = [](std::shared_ptr<Guarded<monitor::UiState>> ui_state,
                                    std::shared_ptr<Guarded<monitor::ProcIndex>> proc_index,
                                    monitor::StateEmitter emit, const std::filesystem::path& folder) {
    // The stored signature has no mode memory, so this adapter adds control::mode_memory() on each
    // call.
    return monitor::spawn_state_poller(std::move(ui_state), std::move(proc_index), std::move(emit), folder,
                                       control::mode_memory());
  };
  return services;
}

namespace {

constexpr std::string_view kSpawnFailed = "failed to spawn thread";

// Prefixes a start failure once. "no handle" becomes "failed to spawn thread: no handle", while a
// message that already starts with the prefix keeps its error unchanged, so nothing is doubled.
Error spawn_failed(const Status& status) {
  if (text::starts_with(status.message(), kSpawnFailed)) return status.error();
  return make_error(std::string(kSpawnFailed) + ": " + status.message());
}

}  // namespace

Status setup_app(shell::App& app, std::uint32_t restart_count, const SetupServices& services) {
  // Made before the window checks because both early failures hand these effects to
  // watchdog_respawn.
  const app::RestartEffects effects = services.restart_effects(app.handle());
  shell::Window* window = app::main_webview_window(app);
  if (window == nullptr) {
    app::watchdog_respawn(restart_count, false, effects);
    return make_error("the notch window is missing");
  }
  if (app::set_notch_layout(*window, app::NotchLayout{}) == app::PlaceResult::QueryFailed) {
    app::watchdog_respawn(restart_count, false, effects);
    return make_error("the notch window cannot be measured");
  }
  // The window is looked up again after placing. notch_hwnd is replaced only when a handle exists
  // and its kind is not None; otherwise it keeps its earlier value.
  if (shell::Window* placed = app::main_webview_window(app); placed != nullptr) {
    if (auto handle = placed->native_handle(); handle && handle->kind != platform::NativeWindow::Kind::None) {
      app::notch_hwnd().replace(*handle);
    }
  }
  // The watchdog starts before the foreground hook and the poller, so its failure returns before
  // either of them starts.
  if (auto started = app::spawn_watchdog(app.handle(), restart_count, services.notch, effects, services.spawn);
      !started) {
    return spawn_failed(started);
  }
  // Before the foreground hook, so that its first event is already judged against the stored list.
  app::cover_list().replace(app::normalize_cover_apps(app::load_config(services.profile).cover_apps));

  if (auto started = services.start_foreground_hook(page_events(app.handle())); !started) return spawn_failed(started);

  auto ui_state = app.state<Guarded<monitor::UiState>>();
  auto proc_index = app.state<Guarded<monitor::ProcIndex>>();
  // Both states must already be registered on the app. When either is missing, setup fails here,
  // after the watchdog and the foreground hook have started.
  if (!ui_state || !proc_index) return make_error("the program's shared state is not set up");
  if (auto started = services.start_state_poller(std::move(ui_state), std::move(proc_index),
                                                 page_events_with_status(app.handle()), services.profile);
      !started) {
    return spawn_failed(started);
  }
  return Status::success();
}

}  // namespace kavel::startup
