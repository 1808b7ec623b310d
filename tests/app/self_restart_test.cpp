/*
 * Checks the watchdog: check_notch_window judges the notch window from a NotchProbe and, once the
 * handle checks pass, from a placement run on the main thread; watchdog_respawn either relaunches
 * with the next respawn count or gives up; spawn_watchdog starts its thread through a spawner.
 * Probe and RecordedEffects answer with lambdas that capture this, so each must outlive what its
 * get returns.
 */
#include "app/self_restart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "app/notch_layout.h"
#include "shell/fake/fake_shell.h"

namespace kavel::app {
namespace {

using namespace std::chrono_literals;
using shell::fake::FakeApp;
using shell::fake::FakeWindow;

constexpr platform::ProcessId kOwnPid = 77;
const platform::NativeWindow kNotch = platform::NativeWindow::x11(0x600003);

struct Probe {
  bool quitting = false;
  platform::NativeWindow handle = kNotch;
  bool exists = true;
  std::optional<platform::ProcessId> owner = kOwnPid;

  NotchProbe get(std::chrono::milliseconds wait) {
    NotchProbe p;
    p.quitting = [this] { return quitting; };
    p.handle = [this] { return handle; };
    p.exists = [this](platform::NativeWindow) { return exists; };
    p.owner = [this](platform::NativeWindow) { return owner; };
    p.own_pid = kOwnPid;
    p.answer_wait = wait;
    return p;
  }
};

// Runs one check on a thread of its own while this thread plays the main thread.
CheckOutcome check_serving_main(const std::shared_ptr<FakeApp>& app, const NotchProbe& probe) {
  // check_notch_window waits for the main thread to answer, so it runs on another thread while
  // this one drains app->run_pending every millisecond until it finishes; without that loop the
  // wait would run out and give neutral.
  std::atomic<bool> done{false};
  auto outcome = std::async(std::launch::async, [&] {
    const CheckOutcome o = check_notch_window(app, probe);
    done = true;
    return o;
  });
  while (!done) {
    app->run_pending();
    std::this_thread::sleep_for(1ms);
  }
  return outcome.get();
}

// The window is labelled "main" and has only a primary monitor, which placement falls back to when
// the current monitor is unknown.
std::shared_ptr<FakeApp> app_with_notch(FakeWindow** out = nullptr) {
  auto app = FakeApp::create();
  FakeWindow& w = app->add_window("main");
  w.primary = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
  if (out != nullptr) *out = &w;
  return app;
}

TEST(CheckNotchWindow, HandleAndOwnerDecideWithoutTheMainThread) {
  struct Case {
    const char* name;
    Probe probe;
    CheckOutcome outcome;
  };
  // Quitting is decided first, before any handle check; every other failing handle check here is a
  // miss, and none of these posts work to the main thread.
  const Case cases[] = {
      {"quitting", {true, {}, false, std::nullopt}, CheckOutcome::neutral},
      {"no handle stored", {false, {}, true, kOwnPid}, CheckOutcome::miss},
      {"no longer a window", {false, kNotch, false, kOwnPid}, CheckOutcome::miss},
      {"another process's window now", {false, kNotch, true, kOwnPid + 1}, CheckOutcome::miss},
      {"owner unknown", {false, kNotch, true, std::nullopt}, CheckOutcome::miss},
  };
  for (Case c : cases) {
    auto app = app_with_notch();
    EXPECT_EQ(check_notch_window(app, c.probe.get(1s)), c.outcome) << c.name;
    EXPECT_EQ(app->run_pending(), 0u) << c.name << ": nothing asked of the main thread";
  }
}

TEST(CheckNotchWindow, TheMainThreadPlacesTheWindowAndItsAnswerDecides) {
  // notch_layout() is one cell shared by the process, so this store also reaches later tests; the
  // check re-applies whatever it holds.
  app::notch_layout().store(NotchLayout{true, 300.0});
  FakeWindow* w = nullptr;
  auto app = app_with_notch(&w);
  Probe probe;
  EXPECT_EQ(check_serving_main(app, probe.get(5s)), CheckOutcome::good);
  EXPECT_EQ(w->size, (shell::PhysicalSize{620, 300})) << "the stored layout is re-applied";
  EXPECT_TRUE(w->visible);

  // With resizes refused the placement ends StillOff, which the check still counts as good, while
  // unreadable geometry and a missing window below are misses.
  w->refuse_resizes = 10;
  app::notch_layout().store(NotchLayout{});
  EXPECT_EQ(check_serving_main(app, probe.get(5s)), CheckOutcome::good) << "still off counts as good";

  w->fail_scale = true;
  EXPECT_EQ(check_serving_main(app, probe.get(5s)), CheckOutcome::miss) << "geometry unreadable";

  app->remove_window("main");
  EXPECT_EQ(check_serving_main(app, probe.get(5s)), CheckOutcome::miss) << "no window main";
}

TEST(CheckNotchWindow, ABusyOrEndedEventLoopIsNeutral) {
  auto app = app_with_notch();
  Probe probe;
  // Nothing serves the main thread here, so the 20 ms answer wait expires.
  EXPECT_EQ(check_notch_window(app, probe.get(20ms)), CheckOutcome::neutral) << "no answer in time";
  app->refuse_run_on_main(true);
  EXPECT_EQ(check_notch_window(app, probe.get(1s)), CheckOutcome::neutral) << "request refused";
  std::weak_ptr<shell::App> gone;
  EXPECT_EQ(check_notch_window(gone, probe.get(1s)), CheckOutcome::neutral) << "application ended";

  // A late answer goes nowhere, and the placement itself still runs.
  app->refuse_run_on_main(false);
  // Draining runs the placement still queued from the unanswered first case.
  app->run_pending();
}

struct RecordedEffects {
  std::vector<std::string> steps;
  RestartEffects get(Status relaunch_result = Status::success()) {
    RestartEffects e;
    e.release_instance = [this] { steps.push_back("release"); };
    e.write_error_line = [this](std::string_view line) { steps.push_back("stderr " + std::string(line)); };
    e.show_give_up_box = [this] { steps.push_back("box"); };
    e.relaunch = [this, relaunch_result](std::string_view arg) {
      steps.push_back("relaunch " + std::string(arg));
      return relaunch_result;
    };
    e.exit = [this](int code) { steps.push_back("exit " + std::to_string(code)); };
    return e;
  }
};

// Counts 0 and 2 relaunch with count + 1; a healthy run relaunches with 1 whatever the count; an
// unhealthy count of 3 releases the instance, writes kGiveUpLine, shows the box and does not
// relaunch. Each case ends with exit 1.
TEST(WatchdogRespawn, RelaunchesWithTheNextCountOrGivesUp) {
  struct Case {
    std::uint32_t count;
    bool healthy;
    std::vector<std::string> steps;
  };
  const std::string give_up_line = "stderr " + std::string(kGiveUpLine);
  const Case cases[] = {
      {0, false, {"relaunch --respawn=1", "exit 1"}},
      {2, false, {"relaunch --respawn=3", "exit 1"}},
      {5, true, {"relaunch --respawn=1", "exit 1"}},
      {3, false, {"release", give_up_line, "box", "exit 1"}},
  };
  for (const Case& c : cases) {
    RecordedEffects r;
    watchdog_respawn(c.count, c.healthy, r.get());
    EXPECT_EQ(r.steps, c.steps) << c.count;
  }
  RecordedEffects failing;
  watchdog_respawn(1, false, failing.get(make_error("no such file")));
  EXPECT_EQ(failing.steps, (std::vector<std::string>{"relaunch --respawn=2", "exit 1"})) << "silent, still exit 1";
}

// The spawner gets the name "watchdog" and the thread body; a spawner failure comes back as
// spawn_watchdog's status with its message.
TEST(SpawnWatchdog, StartsOneNamedThreadAndReportsWhenItCannot) {
  std::vector<std::string> names;
  const ThreadSpawner recording = [&](std::string name, std::function<void()>) {
    names.push_back(std::move(name));
    return Status::success();
  };
  RecordedEffects r;
  Probe probe;
  EXPECT_TRUE(spawn_watchdog(std::weak_ptr<shell::App>{}, 0, probe.get(1s), r.get(), recording).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"watchdog"}));
  const ThreadSpawner failing = [](std::string, std::function<void()>) -> Status { return make_error("out of threads"); };
  const Status s = spawn_watchdog(std::weak_ptr<shell::App>{}, 0, probe.get(1s), r.get(), failing);
  EXPECT_EQ(s.message(), "out of threads");
}

}  // namespace
}  // namespace kavel::app
