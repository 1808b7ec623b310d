#pragma once
// The watchdog thread and the restart path: every two seconds the notch window is checked and its layout
// re-applied on the main thread; a window gone three checks in a row relaunches the program with
// "--respawn=<n>", and a chain of relaunches that never kept a window gives up with a message.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "app/watchdog.h"
#include "ipc/one_shot.h"
#include "platform/native_window.h"
#include "platform/processes.h"
#include "shell/shell.h"
#include "util/result.h"

namespace kavel::app {

// What a check reads about the notch window besides the main thread's answer; the process's own values
// and the platform's window queries unless replaced.
struct NotchProbe {
  std::function<bool()> quitting;
  std::function<platform::NativeWindow()> handle;
  std::function<bool(platform::NativeWindow)> exists;
  std::function<std::optional<platform::ProcessId>(platform::NativeWindow)> owner;
  platform::ProcessId own_pid = 0;
  std::chrono::milliseconds answer_wait = kWatchdogAnswerWait;
};
NotchProbe process_notch_probe();

// The stored handle names a window, and that window is this process's.
bool owns_notch_window(const NotchProbe& probe, platform::NativeWindow handle);

using PlacementAnswer = ipc::OneShot<std::uint8_t>;

// The main thread's part of a check: re-applies the stored layout to window "main" and sends back the
// PlaceResult as a number, or 2 when there is no such window.
std::function<void()> restyle_main_window_task(std::weak_ptr<shell::App> app, std::shared_ptr<PlacementAnswer> answer);

// One check. A main thread that does not answer in time, or an application that has ended, is neutral:
// a busy event loop must not restart the program.
CheckOutcome check_notch_window(const std::weak_ptr<shell::App>& app, const NotchProbe& probe);

// What the restart path does to the process; the real effects unless replaced.
struct RestartEffects {
  std::function<void()> release_instance;
  std::function<void(std::string_view line)> write_error_line;
  std::function<void()> show_give_up_box;
  std::function<Status(std::string_view argument)> relaunch;
  std::function<void(int code)> exit;  // does not return, except in tests
};
// `main_thread` is the thread that runs the shell's event loop: the give-up box is shown there, through
// `app` when the restart path runs on another thread.
RestartEffects process_restart_effects(std::weak_ptr<shell::App> app, std::thread::id main_thread);

// Relaunches the program (count + 1, or 1 after a healthy run) or gives up, then ends the process with 1.
void watchdog_respawn(std::uint32_t restart_count, bool healthy, const RestartEffects& effects);

using ThreadSpawner = std::function<Status(std::string name, std::function<void()> body)>;

// Starts the detached watchdog thread. Fails with the system's text when it cannot be started.
Status spawn_watchdog(std::weak_ptr<shell::App> app, std::uint32_t restart_count, NotchProbe probe,
                      RestartEffects effects, const ThreadSpawner& spawn);

}  // namespace kavel::app
