// The Linux shell for real: GTK windows and WebKit web views on the X server named by DISPLAY, showing the tiny
// page of tests/shell/page from embedded assets.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/notch_layout.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "test_page.h"

// After our own headers: Xlib defines Status and None as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None

namespace kavel::shell {
namespace {

using namespace std::chrono_literals;

constexpr int kTimedOut = 99;

// Ends the run with kTimedOut unless stopped first, so a page that never reports fails instead of hanging.
class Deadline {
 public:
  Deadline(std::shared_ptr<App> app, std::chrono::seconds limit)
      : thread_([this, app = std::move(app), limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return stopped_; })) app->exit(kTimedOut);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

class GtkShell : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X server: set DISPLAY (scripts/test does)";
    // Web views keep caches and storage; they go to a profile of this test's own.
    profile_ = std::filesystem::temp_directory_path() /
               ("kavel-shell-gtk-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(profile_);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      ::setenv(var, (profile_ / var).c_str(), 1);
    }
    // The web process outlives a run by a moment; it must not try to fill a cache in a removed profile.
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
  }

  // The program's own context, with the test page and a title of its own, so that a real notch on the same
  // display is never taken for this one.
  static AppContext context() {
    auto c = build_app_context(testing::test_page_assets());
    EXPECT_TRUE(c.ok()) << c.message();
    AppContext context = std::move(c).value();
    context.package.program_name = "kavel-shell-test";
    context.windows.at(0).title = "Kavel shell test";
    return context;
  }

  // Runs the shell on `c` with `commands` until it exits, or ends it with kTimedOut after `limit`.
  static Result<int> run_within(AppContext c, CommandHandler commands, std::chrono::seconds limit) {
    std::unique_ptr<Deadline> deadline;
    auto result = run(std::move(c), StateStore{}, std::move(commands), [&](App& app) {
      deadline = std::make_unique<Deadline>(app.handle(), limit);
      return Status::success();
    });
    deadline.reset();
    return result;
  }

  std::filesystem::path profile_;
};

// ---- Bridge ----

TEST_F(GtkShell, PageCallsCommandsAndHearsEventsThroughTheBridge) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::map<std::string, Json> reports;
  bool off_main_call = false;
  std::vector<std::thread> workers;

  const CommandHandler handler = [&](CommandCall& call) {
    if (std::this_thread::get_id() != main_thread) off_main_call = true;
    const std::string& name = call.name();
    if (name == "report") {
      const auto step = call.text("step");
      const auto detail = call.required("detail");
      if (!step || !detail) return call.reply().reject("bad report"), true;
      reports[*step] = **detail;
      call.reply().resolve_null();
      if (*step == "done" || *step == "error") call.app().exit(0);
      return true;
    }
    if (name == "add") {
      const auto a = call.u32("a");
      if (!a) return call.reply().reject(a.message()), true;
      const auto b = call.u32("b");
      if (!b) return call.reply().reject(b.message()), true;
      call.reply().resolve(Json(*a + *b));
      return true;
    }
    if (name == "fail") {
      call.reply().reject(call.text("why").value_or("?"));
      return true;
    }
    if (name == "later") {
      workers.emplace_back([reply = call.reply()]() mutable {
        std::this_thread::sleep_for(50ms);
        reply.resolve(std::string(R"("from another thread")"));
      });
      return true;
    }
    if (name == "drop") return true;
    if (name == "start_ticking") {
      workers.emplace_back([app = call.app_handle()] {
        (void)app->emit("tick", R"({"n":1,"text":"ünï \" </script>"})");
        (void)app->emit("other", R"({"n":-1})");
        (void)app->emit("tick", R"({"n":2,"text":""})");
      });
      call.reply().resolve_null();
      return true;
    }
    return false;
  };

  const auto result = run_within(context(), handler, 30s);
  for (auto& w : workers) w.join();

  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(*result, 0) << "the page did not finish";
  EXPECT_FALSE(off_main_call);
  ASSERT_EQ(reports.count("error"), 0u) << reports["error"].dump();

  EXPECT_EQ(reports["bridge"], Json::parse(R"({"keys":["invoke","listen"],"frozen":true,"replaced":false})"));
  EXPECT_EQ(reports["add"], Json::parse(R"({"resolved":42})"));
  EXPECT_EQ(reports["fail"], Json::parse(R"({"rejected":"no live terminal window for this session"})"));
  EXPECT_EQ(reports["later"], Json::parse(R"({"resolved":"from another thread"})"));
  EXPECT_EQ(reports["unknown"], Json::parse(R"({"rejected":"command Add not found"})"));
  EXPECT_EQ(reports["missing"],
            Json::parse(R"({"rejected":"invalid args `b` for command `add`: command add missing required key b"})"));
  EXPECT_EQ(reports["not-object"],
            Json::parse(R"({"rejected":"invalid args for command `add`: the arguments must be an object"})"));
  EXPECT_EQ(reports["no-reply"], Json::parse(R"({"rejected":"command drop ended without a reply"})"));
  EXPECT_EQ(reports["ticks"], Json::parse(R"([{"n":1,"text":"ünï \" </script>"},{"n":2,"text":""}])"));

  // Refused: a new window, leaving the origin (another site, another host of our own scheme), a foreign frame.
  EXPECT_EQ(reports["window-open"], Json(true));
  const Json& nav = reports["navigation"];
  EXPECT_EQ(nav["before"], "kavel://app/index.html");
  EXPECT_EQ(nav["after"], "kavel://app/index.html");
  EXPECT_EQ(nav["frame"], "about:blank");

  // The policy arrives as a response header (the page has no policy of its own) and is enforced.
  const Json& csp = reports["csp"];
  EXPECT_EQ(csp["inlineRan"], false);
  EXPECT_EQ(csp["dataImage"], true);
  EXPECT_EQ(csp["fetch"], Json::parse(R"({"resolved":"refused"})"));
  std::vector<std::string> violations = csp["violations"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(violations.begin(), violations.end(), "script-src-elem"), violations.end()) << csp.dump();
  EXPECT_NE(std::find(violations.begin(), violations.end(), "connect-src"), violations.end()) << csp.dump();
}

// ---- The page's first style ----

TEST_F(GtkShell, ThePagesFirstStyleAlreadyHasTheWindowsTheme) {
  for (const auto& [theme, name] : {std::pair{Theme::dark, "dark"}, std::pair{Theme::light, "light"}}) {
    AppContext c = context();
    c.windows.at(0).theme = theme;
    Json seen;
    const CommandHandler handler = [&](CommandCall& call) {
      if (call.name() != "scenario") return false;
      seen = call.args().value("theme", Json());
      call.reply().resolve(Json("idle"));
      call.app().exit(0);
      return true;
    };
    const auto result = run_within(std::move(c), handler, 30s);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(*result, 0);
    EXPECT_EQ(seen, Json(name));
  }
}

// ---- The page kept alive ----

// Processes this one started with this command name: the web view's own.
std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    // The system keeps 15 characters of a command's name.
    if (comm == name.substr(0, 15) && parent == ::getpid()) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// Names of a process's threads.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) names.push_back(name);
  }
  return names;
}

// With no compositing manager to show see-through colours, the web view paints straight into the window,
// even when WebKit is asked from outside to composite: its threaded compositor, which would re-composite the
// whole window for every frame, never runs.
TEST_F(GtkShell, TheWebProcessPaintsWithoutCompositing) {
  ::setenv("WEBKIT_FORCE_COMPOSITING_MODE", "1", 1);
  std::vector<std::string> threads;
  bool found = false;
  const CommandHandler handler = [&](CommandCall& call) {
    if (call.name() != "scenario") return false;
    call.reply().resolve(Json("idle"));
    // The page has run its script, so its process has set up how it paints.
    for (pid_t pid : children_named("WebKitWebProcess")) {
      found = true;
      for (std::string& name : thread_names(pid)) threads.push_back(std::move(name));
    }
    call.app().exit(0);
    return true;
  };
  const auto result = run_within(context(), handler, 30s);
  ::unsetenv("WEBKIT_FORCE_COMPOSITING_MODE");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(*result, 0);
  ASSERT_TRUE(found) << "no web process of this run was seen";
  EXPECT_FALSE(threads.empty());
  for (const std::string& name : threads) EXPECT_EQ(name.find("Compositor"), std::string::npos) << name;
}

// A page that is still running one event while more come is given only the newest after it, not each one.
TEST_F(GtkShell, EventsForAPageStillRunningOneWaitAndOnlyTheNewestIsGiven) {
  Json ticks;
  std::vector<std::thread> workers;
  const CommandHandler handler = [&](CommandCall& call) {
    if (call.name() == "scenario") {
      call.reply().resolve(Json("ticks"));
      return true;
    }
    if (call.name() != "report") return false;
    const std::string step = call.text("step").value_or("");
    call.reply().resolve_null();
    if (step == "listening") {
      workers.emplace_back([app = call.app_handle()] {
        (void)app->emit("tick", R"({"n":0,"freeze":3000})");
        for (int n = 1; n <= 30; ++n) (void)app->emit("tick", "{\"n\":" + std::to_string(n) + "}");
        (void)app->emit("tick", R"({"n":31,"last":true})");
      });
    } else if (step == "ticks") {
      ticks = **call.required("detail");
      call.app().exit(0);
    }
    return true;
  };
  const auto result = run_within(context(), handler, 60s);
  for (auto& w : workers) w.join();
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(*result, 0) << "the last tick never reached the page";
  EXPECT_EQ(ticks, Json::parse("[0,31]"));
}

TEST_F(GtkShell, APageStuckInItsScriptIsReloaded) {
  AppContext c = context();
  c.recovery.answer_limit = 1000ms;
  int starts = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  const CommandHandler handler = [&](CommandCall& call) {
    if (call.name() == "scenario") {
      call.reply().resolve(Json("ticks"));
      if (++starts == 2) call.app().exit(0);
      return true;
    }
    if (call.name() != "report") return false;
    call.reply().resolve_null();
    if (call.text("step").value_or("") == "listening" && starts == 1) {
      // The page hangs at the first tick; the ticks after it go on as a program's snapshots do.
      workers.emplace_back([&stop, app = call.app_handle()] {
        (void)app->emit("tick", R"({"n":0,"hang":true})");
        for (int n = 1; !stop && n < 300; ++n) {
          std::this_thread::sleep_for(200ms);
          (void)app->emit("tick", "{\"n\":" + std::to_string(n) + "}");
        }
      });
    }
    return true;
  };
  const auto result = run_within(std::move(c), handler, 60s);
  stop = true;
  for (auto& w : workers) w.join();
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(*result, 0) << "the hung page was never reloaded";
  EXPECT_EQ(starts, 2);
}

// The page's process killed: the page comes back. Killed for the third time within a minute: the window is
// given up, and the run goes on without it (the program watching its window restarts).
TEST_F(GtkShell, APageWhoseProcessDiesComesBackUntilItKeepsDying) {
  constexpr int kWindowGivenUp = 5;
  int starts = 0;
  std::vector<std::thread> workers;
  const CommandHandler handler = [&](CommandCall& call) {
    if (call.name() != "scenario") return false;
    call.reply().resolve(Json("idle"));
    ++starts;
    workers.emplace_back([app = call.app_handle(), last = starts == 3] {
      std::this_thread::sleep_for(200ms);
      for (pid_t pid : children_named("WebKitWebProcess")) ::kill(pid, SIGKILL);
      if (!last) return;
      for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(100ms);
        auto gone = std::make_shared<std::atomic<bool>>(false);
        (void)app->run_on_main([app, gone] {
          if (app->window("main") == nullptr) {
            *gone = true;
            app->exit(kWindowGivenUp);
          }
        });
        std::this_thread::sleep_for(100ms);
        if (*gone) return;
      }
    });
    return true;
  };
  const auto result = run_within(context(), handler, 90s);
  for (auto& w : workers) w.join();
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(starts, 3) << "the page did not come back after its process was killed";
  EXPECT_EQ(*result, kWindowGivenUp);
}

// ---- Window ----

struct XGeometry {
  bool mapped = false;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::string> states;  // _NET_WM_STATE atoms
};

// Looks at the window from a connection of its own, as another program would.
XGeometry x_geometry(std::uintptr_t xid) {
  XGeometry g;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return g;
  const auto w = static_cast<::Window>(xid);
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, w, &attrs) != 0) {
    g.mapped = attrs.map_state == IsViewable;
    g.width = static_cast<unsigned>(attrs.width);
    g.height = static_cast<unsigned>(attrs.height);
    ::Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
  }
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      g.states.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return g;
}

// Moves the window and unmaps it, as another program could.
void x_disturb(std::uintptr_t xid) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XMoveWindow(d, static_cast<::Window>(xid), 17, 230);
  XUnmapWindow(d, static_cast<::Window>(xid));
  XSync(d, False);
  XCloseDisplay(d);
}

TEST_F(GtkShell, NotchWindowStartsHiddenAndIsPlacedAtTheTopCentre) {
  std::unique_ptr<Deadline> deadline;
  std::vector<std::thread> workers;
  platform::NativeWindow handle;
  XGeometry at_start;
  app::PlaceResult first = app::PlaceResult::QueryFailed;
  app::PlaceResult expanded = app::PlaceResult::QueryFailed;
  std::optional<Monitor> monitor;
  XGeometry collapsed_geometry;
  XGeometry expanded_geometry;
  bool hidden_seen = false;
  app::PlaceResult reapplied = app::PlaceResult::QueryFailed;
  XGeometry restored_geometry;
  app::NotchLayoutCell layout;

  // Later steps wait a little for GTK to map the window, then run on the main thread.
  const auto later = [&](App& app, std::function<void(App&)> step) {
    workers.emplace_back([app = app.handle(), step = std::move(step)] {
      std::this_thread::sleep_for(300ms);
      (void)app->run_on_main([app, step] { step(*app); });
    });
  };

  const auto result = run(context(), StateStore{}, nullptr, [&](App& app) -> Status {
    deadline = std::make_unique<Deadline>(app.handle(), 30s);
    Window* w = app::main_webview_window(app);
    if (w == nullptr) return make_error("no window main");
    auto h = w->native_handle();
    if (!h) return h.error();
    handle = *h;
    at_start = x_geometry(handle.value);
    monitor = w->current_monitor().value_or(std::nullopt);
    first = app::set_notch_layout(*w, {false, std::nullopt}, layout);
    later(app, [&](App& a) {
      collapsed_geometry = x_geometry(handle.value);
      expanded = app::set_notch_layout(*app::main_webview_window(a), {true, 300.0}, layout);
      later(a, [&](App& b) {
        expanded_geometry = x_geometry(handle.value);
        // Another program moves the notch away and unmaps it; re-applying the layout puts it back.
        x_disturb(handle.value);
        later(b, [&](App& c) {
          Window* notch = app::main_webview_window(c);
          // X11 counts a window unmapped by someone else as iconified.
          hidden_seen = !notch->is_visible().value_or(true) || notch->is_minimized().value_or(false);
          reapplied = app::reapply_layout(*notch, layout);
          later(c, [&](App& d) {
            restored_geometry = x_geometry(handle.value);
            d.exit(0);
          });
        });
      });
    });
    return Status::success();
  });
  deadline.reset();
  for (std::size_t i = 0; i < workers.size(); ++i) workers[i].join();

  ASSERT_TRUE(result.ok()) << result.message();
  ASSERT_EQ(*result, 0);
  ASSERT_TRUE(handle.is_x11());
  ASSERT_TRUE(monitor.has_value());
  EXPECT_FALSE(at_start.mapped);

  EXPECT_EQ(first, app::PlaceResult::InPlace);
  const app::NotchRect want_collapsed = app::wanted_rect({false, std::nullopt}, monitor);
  EXPECT_TRUE(collapsed_geometry.mapped);
  EXPECT_EQ(collapsed_geometry.width, 320u);
  EXPECT_EQ(collapsed_geometry.height, 44u);
  EXPECT_EQ(collapsed_geometry.x, static_cast<int>(want_collapsed.x));
  EXPECT_EQ(collapsed_geometry.y, 0);
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}) {
    EXPECT_NE(std::find(collapsed_geometry.states.begin(), collapsed_geometry.states.end(), state),
              collapsed_geometry.states.end())
        << state;
  }

  EXPECT_EQ(expanded, app::PlaceResult::InPlace);
  const app::NotchRect want_expanded = app::wanted_rect({true, 300.0}, monitor);
  EXPECT_EQ(expanded_geometry.width, 620u);
  EXPECT_EQ(expanded_geometry.height, 300u);
  EXPECT_EQ(expanded_geometry.x, static_cast<int>(want_expanded.x));
  EXPECT_EQ(expanded_geometry.y, 0);

  EXPECT_TRUE(hidden_seen);
  EXPECT_EQ(reapplied, app::PlaceResult::InPlace);
  EXPECT_TRUE(restored_geometry.mapped);
  EXPECT_EQ(restored_geometry.x, static_cast<int>(want_expanded.x));
  EXPECT_EQ(restored_geometry.y, 0);
  EXPECT_EQ(restored_geometry.width, 620u);
  EXPECT_EQ(restored_geometry.height, 300u);
}

TEST_F(GtkShell, RunEndsWithTheCodeAskedForAndRefusesWorkAfterwards) {
  std::shared_ptr<App> kept;
  const auto result = run(context(), StateStore{}, nullptr, [&](App& app) {
    kept = app.handle();
    app.exit(7);
    return Status::success();
  });
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(*result, 7);
  EXPECT_FALSE(kept->run_on_main([] {}).ok());
  EXPECT_FALSE(kept->emit("state", "{}").ok());
}

TEST_F(GtkShell, FailedSetupEndsTheRunWithItsError) {
  const auto result = run(context(), StateStore{}, nullptr, [](App&) { return Status(make_error("no window")); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "no window");
}

}  // namespace
}  // namespace kavel::shell
