#include "app/self_restart.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/notch_layout.h"
#include "app/process_values.h"
#include "platform/message_box.h"
#include "platform/self.h"
#include "platform/top_windows.h"

namespace kavel::app {
namespace {

// How long the restart path waits for the main thread to take up the give-up box before it ends without
// one: a wedged event loop must not keep a process without a notch alive.
constexpr std::chrono::seconds kBoxStartWait{10};

void show_give_up_box_here() { platform::show_error_message(kGiveUpCaption, kGiveUpText); }

// Shows the box on the main thread and waits until it is closed.
void show_give_up_box_on_main(const std::weak_ptr<shell::App>& weak) {
  const auto app = weak.lock();
  if (!app) return;
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool closed = false;
  };
  auto progress = std::make_shared<Progress>();
  const Status queued = app->run_on_main([progress] {
    {
      std::lock_guard lock(progress->mutex);
      progress->started = true;
    }
    progress->changed.notify_all();
    show_give_up_box_here();
    {
      std::lock_guard lock(progress->mutex);
      progress->closed = true;
    }
    progress->changed.notify_all();
  });
  if (!queued) return;
  std::unique_lock lock(progress->mutex);
  if (!progress->changed.wait_for(lock, kBoxStartWait, [&] { return progress->started; })) return;
  progress->changed.wait(lock, [&] { return progress->closed; });
}

}  // namespace

NotchProbe process_notch_probe() {
  NotchProbe probe;
  probe.quitting = [] { return quitting().load(); };
  probe.handle = [] { return notch_hwnd().copy(); };
  probe.exists = platform::window_exists;
  probe.owner = platform::window_owner;
  probe.own_pid = platform::current_process_id();
  return probe;
}

bool owns_notch_window(const NotchProbe& probe, platform::NativeWindow handle) {
  if (handle.kind == platform::NativeWindow::Kind::None || handle.value == 0 || !probe.exists(handle)) return false;
  // A handle can outlive its window and come to name another program's.
  return probe.owner(handle) == probe.own_pid;
}

std::function<void()> restyle_main_window_task(std::weak_ptr<shell::App> app, std::shared_ptr<PlacementAnswer> answer) {
  return [app = std::move(app), answer = std::move(answer)] {
    const auto live = app.lock();
    shell::Window* window = live ? main_webview_window(*live) : nullptr;
    const PlaceResult result = window != nullptr ? reapply_layout(*window) : PlaceResult::QueryFailed;
    answer->send(static_cast<std::uint8_t>(result));  // nobody may be waiting any more; that is fine
  };
}

CheckOutcome check_notch_window(const std::weak_ptr<shell::App>& app, const NotchProbe& probe) {
  if (probe.quitting()) return CheckOutcome::neutral;
  if (!owns_notch_window(probe, probe.handle())) return CheckOutcome::miss;

  const auto live = app.lock();
  if (!live) return CheckOutcome::neutral;
  auto answer = std::make_shared<PlacementAnswer>();
  if (!live->run_on_main(restyle_main_window_task(app, answer))) return CheckOutcome::neutral;
  const std::optional<std::uint8_t> result = answer->wait_for(probe.answer_wait);
  if (!result) return CheckOutcome::neutral;
  return *result == static_cast<std::uint8_t>(PlaceResult::QueryFailed) ? CheckOutcome::miss : CheckOutcome::good;
}

RestartEffects process_restart_effects(std::weak_ptr<shell::App> app, std::thread::id main_thread) {
  RestartEffects effects;
  effects.release_instance = [] { instance_mutex().release(); };
  effects.write_error_line = [](std::string_view line) {
    const std::string text = std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  effects.show_give_up_box = [app = std::move(app), main_thread] {
    if (std::this_thread::get_id() == main_thread) {
      show_give_up_box_here();
    } else {
      show_give_up_box_on_main(app);
    }
  };
  effects.relaunch = platform::start_copy_of_self;
  effects.exit = [](int code) { platform::exit_now(code); };
  return effects;
}

void watchdog_respawn(std::uint32_t restart_count, bool healthy, const RestartEffects& effects) {
  const RespawnDecision decision = decide_respawn(restart_count, healthy);
  if (decision.give_up) {
    // Let go first, so a copy started by hand from the message box's prompt gets a fresh instance.
    effects.release_instance();
    effects.write_error_line(kGiveUpLine);
    effects.show_give_up_box();
    effects.exit(kRestartExitCode);
    return;
  }
  // The marker stays held: the new copy waits in its single-instance check until this process has gone.
  (void)effects.relaunch(respawn_argument(decision.new_count));
  effects.exit(kRestartExitCode);
}

Status spawn_watchdog(std::weak_ptr<shell::App> app, std::uint32_t restart_count, NotchProbe probe,
                      RestartEffects effects, const ThreadSpawner& spawn) {
  return spawn("watchdog", [app = std::move(app), restart_count, probe = std::move(probe),
                            effects = std::move(effects)] {
    watchdog_loop(WatchdogHooks{
        .check = [&] { return check_notch_window(app, probe); },
        .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        .respawn = [&](bool healthy) { watchdog_respawn(restart_count, healthy, effects); },
        .became_healthy = [] { healthy_run().store(true); },
    });
  });
}

}  // namespace kavel::app
