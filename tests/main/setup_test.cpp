#include "main/startup.h"

#include <gtest/gtest.h>

#include "app/cover_list.h"
#include "app/notch_layout.h"
#include "app/process_values.h"
#include "app/settings.h"
#include "shell/fake/fake_shell.h"
#include "support/temp_folder.h"

namespace kavel::startup {
namespace {

using shell::fake::FakeApp;
using shell::fake::FakeWindow;

// An X11 handle the fake window reports; setup must store exactly this value in notch_hwnd.
const platform::NativeWindow kNotch = platform::NativeWindow::x11(0x800001);

class SetupApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // These stores are process-wide and outlive a test, so each case resets them. The layout is
    // seeded with a non-default value so a test can see setup_app overwrite it.
    app::notch_hwnd().replace({});
    app::cover_list().replace({});
    app::notch_layout().store(app::NotchLayout{true, 500.0});
    services.profile = profile.path();
    // Records each thread name in start order. refuse_threads makes every start fail with an
    // OS-style error, to check how the failure is worded.
    services.spawn = [this](std::string name, std::function<void()>) -> Status {
      if (refuse_threads) return make_error("Resource temporarily unavailable (os error 11)");
      threads.push_back(std::move(name));
      return Status::success();
    };
    services.notch = app::process_notch_probe();
    // Each restart action only appends a step string, so a failed setup can be checked without
    // relaunching or exiting the test process.
    services.restart_effects = [this](std::weak_ptr<shell::App>) {
      app::RestartEffects e;
      e.release_instance = [this] { steps.push_back("release"); };
      e.write_error_line = [this](std::string_view) { steps.push_back("stderr"); };
      e.show_give_up_box = [this] { steps.push_back("box"); };
      e.relaunch = [this](std::string_view arg) {
        steps.push_back("relaunch " + std::string(arg));
        return Status::success();
      };
      e.exit = [this](int code) { steps.push_back("exit " + std::to_string(code)); };
      return e;
    };
    // Snapshots the cover list at the moment the hook starts, to prove the list is installed
    // before it. Also keeps the emitter so the test can fire events later.
    services.start_foreground_hook = [this](app::Emitter emit) -> Status {
      threads.push_back("foreground-hook");
      cover_list_seen_by_hook = app::cover_list().snapshot();
      foreground_emit = std::move(emit);
      return Status::success();
    };
    // Keeps what the poller receives so the test can check it gets the same shared state objects
    // the app manages and the profile folder.
    services.start_state_poller = [this](std::shared_ptr<Guarded<monitor::UiState>> ui,
                                         std::shared_ptr<Guarded<monitor::ProcIndex>> index,
                                         monitor::StateEmitter emit, const std::filesystem::path& folder) -> Status {
      if (refuse_poller) return make_error("Resource temporarily unavailable (os error 11)");
      threads.push_back("state-poller");
      poller_state = std::move(ui);
      poller_index = std::move(index);
      poller_emit = std::move(emit);
      poller_profile = folder;
      return Status::success();
    };
    // The StateStore manages the same ui_state and proc_index pointers that the poller is later
    // expected to receive.
    shell::StateStore state;
    state.manage(ui_state);
    state.manage(proc_index);
    app_ = FakeApp::create(std::move(state));
  }

  // A 1920x1080 primary monitor at scale 1 makes the expected placement easy to work out.
  FakeWindow& add_notch() {
    FakeWindow& w = app_->add_window("main");
    w.primary = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
    w.handle = kNotch;
    return w;
  }

  kavel::testing::TempFolder profile;
  SetupServices services;
  std::shared_ptr<FakeApp> app_;
  std::vector<std::string> threads;
  std::vector<std::string> steps;
  bool refuse_threads = false;
  bool refuse_poller = false;
  std::shared_ptr<Guarded<monitor::UiState>> ui_state = std::make_shared<Guarded<monitor::UiState>>();
  std::shared_ptr<Guarded<monitor::ProcIndex>> proc_index = std::make_shared<Guarded<monitor::ProcIndex>>();
  std::vector<app::CoverApp> cover_list_seen_by_hook;
  app::Emitter foreground_emit;
  std::shared_ptr<Guarded<monitor::UiState>> poller_state;
  std::shared_ptr<Guarded<monitor::ProcIndex>> poller_index;
  monitor::StateEmitter poller_emit;
  std::filesystem::path poller_profile;
};

// The notch is 320 wide on a 1920 screen, so it is centred at x = (1920 - 320) / 2 = 800. The two
// cover entries differ only in case and collapse to one lowercase entry. Its label "Code" comes
// from the first entry's file name, not from the later "x".
TEST_F(SetupApp, PlacesTheNotchStoresItsHandleAndStartsTheThreadsInTheirOrder) {
  app::AppConfig config;
  config.cover_apps = {{"Code.exe", ""}, {"code.exe", "x"}};
  ASSERT_TRUE(app::set_config(profile.path(), config).ok());
  // Empties the list again, so the final check shows that setup_app itself loaded it from the
  // profile.
  app::cover_list().replace({});
  FakeWindow& w = add_notch();
  ASSERT_TRUE(setup_app(*app_, 0, services).ok());
  EXPECT_EQ(w.size, (shell::PhysicalSize{320, 44}));
  EXPECT_EQ(w.position, (shell::PhysicalPosition{800, 0}));
  EXPECT_TRUE(w.visible) << "created hidden, shown by the first placement";
  EXPECT_EQ(app::notch_layout().load(), app::NotchLayout{});
  EXPECT_EQ(app::notch_hwnd().copy(), kNotch);
  EXPECT_EQ(threads, (std::vector<std::string>{"watchdog", "foreground-hook", "state-poller"}));
  EXPECT_EQ(app::cover_list().snapshot(), (std::vector<app::CoverApp>{{"code.exe", "Code"}}));
  EXPECT_EQ(cover_list_seen_by_hook, app::cover_list().snapshot()) << "installed before the hook starts";
  EXPECT_EQ(poller_state, ui_state);
  EXPECT_EQ(poller_index, proc_index);
  EXPECT_EQ(poller_profile, profile.path());
  EXPECT_TRUE(steps.empty());

  // Events from the hook and the poller both reach the app, in the order they were sent.
  foreground_emit("foreground", R"({"exe":"code.exe","label":"Code"})");
  EXPECT_TRUE(poller_emit("state", "{}").ok());
  const auto events = app_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "foreground");
  EXPECT_EQ(events[1].name, "state");

  // The senders hold the app weakly: once the last owner is gone the app dies, and the poller's
  // emit then reports failure.
  std::weak_ptr<FakeApp> gone = app_;
  app_.reset();
  EXPECT_TRUE(gone.expired()) << "the threads' senders keep no application alive";
  EXPECT_FALSE(poller_emit("state", "{}").ok());
}

// With count 0 a failure relaunches with --respawn=1 and exits. With count 3 it gives up: it
// releases the instance, writes to stderr, shows the box and exits without relaunching. In both
// cases no thread starts and no handle is stored.
TEST_F(SetupApp, AMissingWindowOrUnreadableGeometryRestartsAtOnceAsUnhealthy) {
  EXPECT_FALSE(setup_app(*app_, 0, services).ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"relaunch --respawn=1", "exit 1"}));

  steps.clear();
  add_notch().fail_position = true;
  EXPECT_FALSE(setup_app(*app_, 3, services).ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"release", "stderr", "box", "exit 1"}));
  EXPECT_TRUE(threads.empty());
  EXPECT_EQ(app::notch_hwnd().copy(), platform::NativeWindow{});
}

// The fake refuses every resize, so the size stays 100x10. Setup still succeeds and shows the
// window.
TEST_F(SetupApp, AWindowThatIsPlacedButStillOffIsAccepted) {
  FakeWindow& w = add_notch();
  w.size = {100, 10};
  w.refuse_resizes = 10;
  EXPECT_TRUE(setup_app(*app_, 0, services).ok());
  EXPECT_EQ(w.size, (shell::PhysicalSize{100, 10}));
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(steps.empty());
}

// An unreadable native handle leaves notch_hwnd empty but is not an error: all three threads still
// start.
TEST_F(SetupApp, AHandleOfNoKindStoresNothing) {
  add_notch().fail_native_handle = true;
  EXPECT_TRUE(setup_app(*app_, 0, services).ok());
  EXPECT_EQ(app::notch_hwnd().copy(), platform::NativeWindow{});
  EXPECT_EQ(threads.size(), 3u);
}

// A refused spawn or poller start comes back as "failed to spawn thread: " followed by the OS
// text. The hook's own error message is passed through unchanged.
TEST_F(SetupApp, AThreadThatCannotStartIsFatal) {
  add_notch();
  refuse_threads = true;
  EXPECT_EQ(setup_app(*app_, 0, services).message(), "failed to spawn thread: Resource temporarily unavailable (os error 11)");
  refuse_threads = false;
  refuse_poller = true;
  EXPECT_EQ(setup_app(*app_, 0, services).message(), "failed to spawn thread: Resource temporarily unavailable (os error 11)");
  services.start_foreground_hook = [](app::Emitter) -> Status { return make_error("failed to spawn thread"); };
  EXPECT_EQ(setup_app(*app_, 0, services).message(), "failed to spawn thread");
}

}  // namespace
}  // namespace kavel::startup
