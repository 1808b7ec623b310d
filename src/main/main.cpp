// glimmerdeck: the diagnostics dump, or the notch.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/notch_layout.h"
#include "app/process_values.h"
#include "app/self_restart.h"
#include "app/settings.h"
#include "main/commands.h"
#include "main/launch.h"
#include "main/scan_dump.h"
#include "main/single_instance.h"
#include "main/startup.h"
#include "monitor/proc_index.h"
#include "monitor/records.h"
#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/self.h"
#include "platform/standard_output.h"
#include "platform/terminal_keys.h"
#include "platform/threads.h"
#include "shell/app_context.h"
#include "shell/page_assets.h"
#include "util/guarded.h"

namespace {

using namespace kavel;

constexpr int kFatalExitCode = 101;
// Not the notch's title: another copy looking for the notch window must not take the box for it.
constexpr char kStartFailedCaption[] = "Kavel cannot start";

// On standard error; and in a message box when nobody reads that (a copy started from the desktop).
void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (!platform::standard_error_is_read()) platform::show_error_message(kStartFailedCaption, line);
}

[[noreturn]] void fatal(const std::string& message) {
  print_line("glimmerdeck: " + message);
  platform::exit_now(kFatalExitCode);
}

int run_notch(std::uint32_t restart_count) {
  if (startup::claim_single_instance(startup::own_program(), startup::process_instance_system()) ==
      startup::InstanceOutcome::handed_over) {
    return 0;
  }

  platform::give_back_left_keys();
  auto context = shell::build_app_context_on_own_thread(shell::page_assets());
  if (!context) {
    print_line(context.message());  // the shell's own line says what failed
    return kFatalExitCode;
  }

  const std::filesystem::path profile = platform::profile_folder();
  // The page's very first frame already has the stored colours.
  const std::string theme = app::load_config(profile).theme;
  for (shell::WindowConfig& window : context->windows) {
    window.theme = theme == "light" ? shell::Theme::light : theme == "dark" ? shell::Theme::dark : shell::Theme::system;
  }
  // A page started again after its web view failed starts shut, as at start: so does the window.
  context->recovery.restarted = [](shell::App& app, const std::string&) {
    if (shell::Window* window = app::main_webview_window(app); window != nullptr) {
      (void)app::set_notch_layout(*window, app::NotchLayout{});
    }
  };
  // The web view's engine ending the process (its page process died as it started) takes the restart path,
  // as a window lost for three checks does: the process cannot go on, a fresh copy can.
  context->recovery.engine_failed = [restart_count, main_thread = std::this_thread::get_id()](const std::string&) {
    app::watchdog_respawn(restart_count, app::healthy_run().load(),
                          app::process_restart_effects(std::weak_ptr<shell::App>(), main_thread));
  };
  startup::CommandServices commands{
      .profile = profile,
      .spawn_worker = platform::spawn_detached_thread,
      .notch = app::process_notch_probe(),
      .stacking = app::platform_stacking(),
  };
  startup::SetupServices setup = startup::process_setup_services(profile);
  auto ran = shell::Builder()
                 .manage(std::make_shared<Guarded<monitor::UiState>>())
                 .manage(std::make_shared<Guarded<monitor::ProcIndex>>())
                 .invoke_handler(startup::command_handler(std::move(commands)))
                 .setup([restart_count, setup = std::move(setup)](shell::App& app) {
                   Status ready = startup::setup_app(app, restart_count, setup);
                   if (!ready) fatal(ready.message());
                   return ready;
                 })
                 .run(std::move(*context));
  if (!ran) fatal("error while running glimmerdeck: " + ran.message());
  return *ran;
}

}  // namespace

int main() {
  const startup::LaunchOptions options = startup::parse_launch_arguments(platform::program_arguments());
  if (options.scan) platform::exit_now(startup::run_scan_dump(std::cout, platform::profile_folder()));
  // Threads of the program may still be at work; none of them is to see its statics torn down.
  platform::exit_now(run_notch(options.restart_count));
}
