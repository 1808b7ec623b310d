#include "main/single_instance.h"

#include <gtest/gtest.h>

#include <map>

namespace kavel::startup {
namespace {

using namespace std::chrono_literals;
using platform::NativeWindow;
using platform::ProcessId;
using platform::ProcessQuery;
using platform::ProcessRecord;
using platform::TopWindow;

constexpr ProcessId kOwnPid = 100;
constexpr std::uint64_t kOwnSession = 1;
const std::filesystem::path kOwnPath = "/opt/kavel/glimmerdeck";

OwnProgram own() { return OwnProgram{kOwnPid, kOwnPath, "glimmerdeck", kOwnSession, std::nullopt}; }

ProcessRecord copy(ProcessId pid, std::vector<std::string> args = {"/opt/kavel/glimmerdeck"},
                   std::uint64_t session = kOwnSession) {
  ProcessRecord r;
  r.pid = pid;
  r.name = "glimmerdeck";
  r.image_path = kOwnPath;
  r.arguments = std::move(args);
  r.logon_session = session;
  return r;
}

// This program on X display :0, and a copy of it on the display given (nothing: unreadable).
OwnProgram own_on_display() {
  OwnProgram o = own();
  o.desktop = ":0";
  return o;
}
ProcessRecord copy_on(ProcessId pid, std::optional<std::string> display) {
  ProcessRecord r = copy(pid);
  r.desktop = std::move(display);
  return r;
}

TopWindow window(std::uintptr_t id, ProcessId owner, std::string title = "Kavel") {
  return TopWindow{NativeWindow::x11(id), owner, std::move(title)};
}

// A desktop whose windows and processes change on a scripted clock; every call the rounds make is noted.
struct FakeDesktop {
  std::chrono::steady_clock::time_point start{};
  std::chrono::milliseconds elapsed{0};
  bool marker_existed = false;
  // Each entry takes effect at its time: what the desktop holds from then on.
  std::map<std::chrono::milliseconds, std::vector<TopWindow>> windows_from;
  std::map<std::chrono::milliseconds, std::vector<ProcessRecord>> processes_from;
  // A window list that is shown only once, at this call number (1-based), then gone again.
  int flicker_at = 0;
  std::vector<TopWindow> flicker;

  // Once the first list made for ending copies is taken, later ones give this instead.
  std::optional<std::vector<ProcessRecord>> after_first_ending_list;

  int window_searches = 0;
  int ending_lists = 0;
  std::vector<std::uintptr_t> surfaced;
  std::vector<ProcessId> ended;
  std::vector<std::chrono::milliseconds> sleeps;

  template <class T>
  static T at(const std::map<std::chrono::milliseconds, T>& timeline, std::chrono::milliseconds t) {
    T current{};
    for (const auto& [from, value] : timeline) {
      if (from <= t) current = value;
    }
    return current;
  }

  InstanceSystem system() {
    InstanceSystem s;
    s.claim_marker = [this] { return marker_existed; };
    s.list_windows = [this] {
      ++window_searches;
      if (window_searches == flicker_at) return flicker;
      return at(windows_from, elapsed);
    };
    s.list_processes = [this](const ProcessQuery& q) {
      if (q.arguments && ++ending_lists > 1 && after_first_ending_list) return *after_first_ending_list;
      return at(processes_from, elapsed);
    };
    s.surface = [this](NativeWindow w) { surfaced.push_back(w.value); };
    s.end_process = [this](ProcessId pid) { ended.push_back(pid); };
    s.now = [this] { return start + elapsed; };
    s.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      elapsed += d;
    };
    return s;
  }
};

TEST(OtherInstance, SamePathOrSameFileNameButNeverItself) {
  struct Case {
    const char* name;
    ProcessId pid;
    std::string process_name;
    std::optional<std::filesystem::path> image;
    bool other;
  };
  const Case cases[] = {
      {"same path", 7, "glimmerdeck", kOwnPath, true},
      {"same path, other name", 7, "renamed", kOwnPath, true},
      {"path spelt with a doubled separator", 7, "x", std::filesystem::path("/opt/kavel//glimmerdeck"), true},
      {"other folder, same file name", 7, "glimmerdeck", std::filesystem::path("/home/u/glimmerdeck"), true},
      {"same file name, path unreadable", 7, "glimmerdeck", std::nullopt, true},
      {"other folder and other name", 7, "notepad", std::filesystem::path("/usr/bin/notepad"), false},
      {"name differs in case", 7, "Glimmerdeck", std::filesystem::path("/usr/bin/Glimmerdeck"), false},
      {"path differs in case", 7, "x", std::filesystem::path("/opt/kavel/Glimmerdeck"), false},
      {"itself", kOwnPid, "glimmerdeck", kOwnPath, false},
  };
  for (const Case& c : cases) {
    ProcessRecord r;
    r.pid = c.pid;
    r.name = c.process_name;
    r.image_path = c.image;
    EXPECT_EQ(is_other_instance(c.pid, r, own()), c.other) << c.name;
  }
}

TEST(OtherInstance, WithoutItsOwnPathTheProgramFindsNoCopies) {
  OwnProgram blind = own();
  blind.path.reset();
  blind.file_name.reset();
  EXPECT_TRUE(other_instance_pids(blind, {copy(7)}).empty());
  EXPECT_EQ(other_instance_pids(own(), {copy(7), copy(kOwnPid), copy(9)}), (std::vector<ProcessId>{7, 9}));
}

TEST(OtherInstance, OnlyCopiesOfThisSessionThatAreNotDumpsMayBeEnded) {
  EXPECT_TRUE(may_end_copy(copy(7), own()));
  EXPECT_TRUE(may_end_copy(copy(7, {"glimmerdeck", "--respawn=2"}), own()));
  EXPECT_FALSE(may_end_copy(copy(7, {"glimmerdeck", "--scan"}), own()));
  EXPECT_FALSE(may_end_copy(copy(7, {"glimmerdeck", "x", "--scan"}), own()));
  EXPECT_FALSE(may_end_copy(copy(7, {"glimmerdeck"}, kOwnSession + 1), own()));
  EXPECT_FALSE(may_end_copy(copy(7, {}), own())) << "arguments unreadable";
  ProcessRecord no_session = copy(7);
  no_session.logon_session.reset();
  EXPECT_FALSE(may_end_copy(no_session, own()));
}

TEST(OtherInstanceWindows, TitledKavelExactlyAndOwnedByAnotherCopy) {
  FakeDesktop d;
  d.windows_from[0ms] = {
      window(1, 7),                       // a copy's notch
      window(2, 8),                       // "Kavel" of another program
      window(3, 7, "kavel"),              // a copy's window with another title
      window(4, 7, "Kavel "),             //
      window(5, kOwnPid),                 // this process's own
      window(6, 0),                       // owner unknown
      window(7, 9),                       // another copy's notch
  };
  ProcessRecord other_program = copy(8);
  other_program.name = "editor";
  other_program.image_path = "/usr/bin/editor";
  d.processes_from[0ms] = {copy(7), other_program, copy(9), copy(kOwnPid)};
  const auto found = other_instance_windows(own(), d.system());
  EXPECT_EQ(found, (std::vector<OtherCopyWindow>{{NativeWindow::x11(1), 7}, {NativeWindow::x11(7), 9}}));
}

TEST(SingleInstance, FirstCopyGoesOnAtOnce) {
  FakeDesktop d;
  d.windows_from[0ms] = {window(2, 8)};
  EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::go_on);
  EXPECT_TRUE(d.sleeps.empty());
  EXPECT_TRUE(d.surfaced.empty());
}

TEST(SingleInstance, RunningNotchIsSurfacedWithinTheFirstRoundWhetherOrNotTheMarkerExisted) {
  for (bool existed : {false, true}) {
    FakeDesktop d;
    d.marker_existed = existed;
    d.windows_from[0ms] = {window(1, 7), window(3, 9)};
    d.processes_from[0ms] = {copy(7), copy(9)};
    EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::handed_over);
    EXPECT_EQ(d.surfaced, (std::vector<std::uintptr_t>{1, 3}));
    EXPECT_TRUE(d.sleeps.empty());
  }
}

TEST(SingleInstance, WindowGoneAtTheSecondLookIsNotSurfaced) {
  FakeDesktop d;
  d.marker_existed = true;
  d.flicker_at = 1;  // seen once, then the copy's window closes
  d.flicker = {window(1, 7)};
  d.processes_from[0ms] = {copy(7)};
  d.processes_from[800ms] = {};  // the copy ends
  EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::go_on);
  EXPECT_TRUE(d.surfaced.empty());
  EXPECT_EQ(d.elapsed, 800ms);
}

TEST(SingleInstance, MarkerHeldWindowShowsUpLater) {
  FakeDesktop d;
  d.marker_existed = true;
  d.processes_from[0ms] = {copy(7)};
  d.windows_from[1000ms] = {window(1, 7)};
  EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::handed_over);
  EXPECT_EQ(d.surfaced, (std::vector<std::uintptr_t>{1}));
  EXPECT_EQ(d.sleeps, (std::vector<std::chrono::milliseconds>{400ms, 400ms, 400ms}));
}

TEST(SingleInstance, MarkerHeldGoesOnWhenTheOtherCopyHasGone) {
  // Also the relaunch path: the copy that started this one is still listed for a moment.
  FakeDesktop d;
  d.marker_existed = true;
  d.processes_from[0ms] = {copy(7, {"glimmerdeck"})};
  d.processes_from[1200ms] = {};
  EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::go_on);
  EXPECT_EQ(d.elapsed, 1200ms);
  EXPECT_TRUE(d.ended.empty());
}

TEST(SingleInstance, MarkerHeldWithoutAnyOtherCopyGoesOnAtOnce) {
  FakeDesktop d;
  d.marker_existed = true;
  EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::go_on);
  EXPECT_TRUE(d.sleeps.empty());
}

TEST(SingleInstance, AfterFourSecondsOnlyWindowlessCopiesOfThisSessionAreEnded) {
  FakeDesktop d;
  d.marker_existed = true;
  d.processes_from[0ms] = {
      copy(7),                                   // stuck: ended
      copy(8, {"glimmerdeck", "--scan"}),        // a dump: left alone
      copy(9, {"glimmerdeck"}, kOwnSession + 1), // another user's: left alone
      copy(10),                                  // stuck: ended
  };
  EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::go_on);
  EXPECT_EQ(d.ended, (std::vector<ProcessId>{7, 10}));
  EXPECT_EQ(d.elapsed, 4000ms);
  EXPECT_EQ(d.sleeps.size(), 10u);
}

TEST(SingleInstance, AWindowSeenOnlyAtTheEndSparesItsCopyAndIsNotSurfaced) {
  FakeDesktop d;
  d.marker_existed = true;
  d.processes_from[0ms] = {copy(7), copy(8)};
  // At the deadline copy 8 shows a window for exactly one look: the last round's search.
  d.flicker = {window(5, 8)};
  // The rounds at 0, 0.4, ..., 4.0 s search once each; the look before ending copies is the 12th search.
  d.flicker_at = 12;
  EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::go_on);
  EXPECT_TRUE(d.surfaced.empty());
  EXPECT_EQ(d.ended, (std::vector<ProcessId>{7}));
}

// A second X display (a VNC session, ssh -X, another seat) has a notch of its own: its copy shows no
// window here, which must not make it look stuck.
TEST(SingleInstance, ACopyOnAnotherDisplayIsNeitherWaitedForNorEnded) {
  FakeDesktop alone;
  alone.marker_existed = true;
  alone.processes_from[0ms] = {copy_on(7, ":1"), copy_on(8, "localhost:10")};
  EXPECT_EQ(claim_single_instance(own_on_display(), alone.system()), InstanceOutcome::go_on);
  EXPECT_TRUE(alone.sleeps.empty());

  FakeDesktop d;
  d.marker_existed = true;
  d.processes_from[0ms] = {
      copy_on(7, ":1"),         // another display: left alone
      copy_on(8, ":0"),         // this display, stuck: ended
      copy_on(9, std::nullopt), // display unknown: left alone
  };
  EXPECT_EQ(claim_single_instance(own_on_display(), d.system()), InstanceOutcome::go_on);
  EXPECT_EQ(d.ended, (std::vector<ProcessId>{8}));
  EXPECT_EQ(d.elapsed, 4000ms);
}

TEST(OtherInstance, DisplaysAreComparedByTheDisplayTheyName) {
  EXPECT_TRUE(on_own_desktop(copy_on(7, ":0"), own_on_display()));
  EXPECT_FALSE(on_own_desktop(copy_on(7, ":1"), own_on_display()));
  EXPECT_FALSE(on_own_desktop(copy_on(7, ""), own_on_display())) << "started without a display";
  EXPECT_FALSE(on_own_desktop(copy_on(7, std::nullopt), own_on_display()));
  EXPECT_TRUE(on_own_desktop(copy_on(7, std::nullopt), own())) << "one desktop per logon session";
  EXPECT_FALSE(may_end_copy(copy_on(7, ":1"), own_on_display()));
  EXPECT_TRUE(may_end_copy(copy_on(7, ":0"), own_on_display()));
}

TEST(SingleInstance, CopyWhoseIdWentToAnotherProgramIsNotEnded) {
  FakeDesktop d;
  d.marker_existed = true;
  d.processes_from[0ms] = {copy(7)};
  ProcessRecord reused;
  reused.pid = 7;
  reused.name = "bash";
  reused.image_path = "/usr/bin/bash";
  reused.arguments = {"bash"};
  reused.logon_session = kOwnSession;
  d.after_first_ending_list = std::vector<ProcessRecord>{reused};
  EXPECT_EQ(claim_single_instance(own(), d.system()), InstanceOutcome::go_on);
  EXPECT_TRUE(d.ended.empty());
}

}  // namespace
}  // namespace kavel::startup
