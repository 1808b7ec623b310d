/*
 * Checks notch placement: wanted_rect turns a layout and an optional monitor into a logical
 * rectangle, and place_notch_window measures the window, corrects size and position up to three
 * times with pauses between, then shows and unminimises it. The layout cell holds what
 * reapply_layout puts back. FakeWindow records every call by name, so tests count calls instead of
 * watching a real window, and Pauses records durations instead of sleeping.
 */
#include "app/notch_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "shell/fake/fake_shell.h"

namespace kavel::app {
namespace {

using shell::Monitor;
using shell::fake::FakeWindow;

Monitor monitor(int x, int y, unsigned width, unsigned height, double scale = 1.0) {
  return Monitor{{x, y}, {width, height}, scale};
}

const Monitor kFullHd = monitor(0, 0, 1920, 1080);

// The returned Pause captures this, so the Pauses object must outlive it; nothing really sleeps,
// which keeps the retry tests instant.
struct Pauses {
  std::vector<std::chrono::milliseconds> taken;
  Pause fn() {
    return [this](std::chrono::milliseconds d) { taken.push_back(d); };
  }
};

TEST(WantedRect, SizeAndPositionFollowTheLayoutAndMonitor) {
  struct Case {
    const char* name;
    NotchLayout layout;
    std::optional<Monitor> monitor;
    NotchRect want;
  };
  // Rectangles read as width, height, x, y in logical pixels: collapsed is 320 by 44, expanded 620
  // wide with height 240 by default, clamped to 120..640. x centres on the monitor, (1920 - 320) /
  // 2 = 800 and (1920 - 620) / 2 = 650, offset by the monitor's own x and y. A 500-wide monitor at
  // x 100 gives 100, not the centred 40, and with no monitor a 1920-wide area at the origin is
  // used.
  const Case cases[] = {
      {"collapsed", {false, std::nullopt}, kFullHd, {320, 44, 800, 0}},
      {"collapsed ignores height", {false, 500.0}, kFullHd, {320, 44, 800, 0}},
      {"expanded default height", {true, std::nullopt}, kFullHd, {620, 240, 650, 0}},
      {"expanded below minimum", {true, 50.0}, kFullHd, {620, 120, 650, 0}},
      {"expanded above maximum", {true, 1000.0}, kFullHd, {620, 640, 650, 0}},
      {"expanded in range", {true, 320.0}, kFullHd, {620, 320, 650, 0}},
      {"scaled monitor", {false, std::nullopt}, monitor(0, 0, 2880, 1620, 1.5), {320, 44, 800, 0}},
      {"monitor left of primary", {false, std::nullopt}, monitor(-1920, 0, 1920, 1080), {320, 44, -1120, 0}},
      {"monitor below another", {false, std::nullopt}, monitor(0, 1080, 1920, 1080), {320, 44, 800, 1080}},
      {"monitor narrower than notch", {true, std::nullopt}, monitor(100, 0, 500, 800), {620, 240, 100, 0}},
      {"no monitor collapsed", {false, std::nullopt}, std::nullopt, {320, 44, 800, 0}},
      {"no monitor expanded", {true, std::nullopt}, std::nullopt, {620, 240, 650, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(wanted_rect(c.layout, c.monitor), c.want) << c.name;
}

// Physical values are the logical rectangle times 1.5: 320 by 44 at x 800 becomes 480 by 66 at
// 1200.
TEST(Placement, ScaledMonitorGetsPhysicalPixels) {
  FakeWindow w;
  w.scale = 1.5;
  w.current = monitor(0, 0, 2880, 1620, 1.5);
  Pauses p;
  EXPECT_EQ(place_notch_window(w, {false, std::nullopt}, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(w.position, (shell::PhysicalPosition{1200, 0}));
  EXPECT_EQ(w.size, (shell::PhysicalSize{480, 66}));
}

// A matching window gets no size, position or native-handle call and no pause, yet show and
// unminimize still run for the hidden, minimised window.
TEST(Placement, WindowAlreadyInPlaceIsOnlyMeasuredButStillShownAndRestored) {
  FakeWindow w;
  w.current = kFullHd;
  w.position = {800, 0};
  w.size = {320, 44};
  w.visible = false;
  w.minimized = true;
  Pauses p;
  EXPECT_EQ(place_notch_window(w, {false, std::nullopt}, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(w.count("set_size"), 0u);
  EXPECT_EQ(w.count("set_position"), 0u);
  EXPECT_EQ(w.count("native_handle"), 0u);
  EXPECT_TRUE(p.taken.empty());
  EXPECT_EQ(w.count("show"), 1u);
  EXPECT_EQ(w.count("unminimize"), 1u);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized);
}

// A fresh window does not match, so one correction runs set_size, set_position and native_handle
// in that order, then one kAttemptPause before the check that finds it in place; it is already
// visible, so show is skipped.
TEST(Placement, OffWindowIsCorrectedOnceAndCheckedAgain) {
  FakeWindow w;
  w.current = kFullHd;
  w.visible = true;
  Pauses p;
  EXPECT_EQ(place_notch_window(w, {true, 300.0}, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(w.size, (shell::PhysicalSize{620, 300}));
  EXPECT_EQ(w.position, (shell::PhysicalPosition{650, 0}));
  const std::vector<std::string> corrections = {"set_size 620x300", "set_position 650,0", "native_handle"};
  std::vector<std::string> seen;
  for (const auto& c : w.calls) {
    if (c.starts_with("set_") || c == "native_handle") seen.push_back(c);
  }
  EXPECT_EQ(seen, corrections);
  EXPECT_EQ(p.taken, (std::vector<std::chrono::milliseconds>{kAttemptPause}));
  EXPECT_EQ(w.count("show"), 0u);
}

// Each of the first two corrections is followed by a pause, the third by none: three corrections
// here take two pauses, and two corrections in the next test also take two.
TEST(Placement, WindowRefusingTheSizeIsStillOffAfterThreeCorrections) {
  FakeWindow w;
  w.current = kFullHd;
  w.size = {100, 100};
  w.refuse_resizes = 100;
  Pauses p;
  EXPECT_EQ(place_notch_window(w, {false, std::nullopt}, p.fn()), PlaceResult::StillOff);
  EXPECT_EQ(w.count("set_size"), 3u);
  EXPECT_EQ(w.count("native_handle"), 3u);
  EXPECT_EQ(p.taken.size(), 2u);
  EXPECT_EQ(w.count("show"), 1u);  // hidden, so shown anyway
}

TEST(Placement, CorrectionThatTakesOnTheSecondTryIsInPlace) {
  FakeWindow w;
  w.current = kFullHd;
  w.refuse_resizes = 1;
  w.size = {10, 10};
  Pauses p;
  EXPECT_EQ(place_notch_window(w, {false, std::nullopt}, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(w.count("set_size"), 2u);
  EXPECT_EQ(p.taken.size(), 2u);
}

// Without any monitor, both monitor queries run three times with two pauses between, and the
// 1920-wide fallback then gives the expanded rectangle at x 650.
TEST(Placement, NoMonitorWaitsTwiceThenUsesTheFallback) {
  FakeWindow w;
  Pauses p;
  EXPECT_EQ(place_notch_window(w, {true, std::nullopt}, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(p.taken.size(), 2u);
  EXPECT_EQ(w.count("current_monitor"), 3u);
  EXPECT_EQ(w.count("primary_monitor"), 3u);
  EXPECT_EQ(w.position, (shell::PhysicalPosition{650, 0}));
  EXPECT_EQ(w.size, (shell::PhysicalSize{620, 240}));
}

// x is the primary monitor's -1920 plus the centred 800.
TEST(Placement, PrimaryMonitorServesWhenTheCurrentOneIsUnknown) {
  FakeWindow w;
  w.fail_current_monitor = true;
  w.primary = monitor(-1920, 0, 1920, 1080);
  Pauses p;
  EXPECT_EQ(place_notch_window(w, {false, std::nullopt}, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(w.position, (shell::PhysicalPosition{-1120, 0}));
}

// Each case breaks one of scale, size and position; placement stops at the first measurement,
// before any correction or visibility call.
TEST(Placement, UnreadableGeometryFailsAtOnceAndTouchesNothing) {
  for (int which = 0; which < 3; ++which) {
    FakeWindow w;
    w.current = kFullHd;
    w.fail_scale = which == 0;
    w.fail_size = which == 1;
    w.fail_position = which == 2;
    Pauses p;
    EXPECT_EQ(place_notch_window(w, {false, std::nullopt}, p.fn()), PlaceResult::QueryFailed) << which;
    EXPECT_EQ(w.count("set_"), 0u) << which;
    EXPECT_EQ(w.count("show"), 0u) << which;
    EXPECT_EQ(w.count("is_visible"), 0u) << which;
  }
}

// The third measurement fails: the two earlier ones found the window off and each led to a
// correction, so set_size ran twice and the window was not shown.
TEST(Placement, GeometryLostAfterACorrectionIsQueryFailed) {
  Pauses p;
  // Readable for the first two measurements, then gone.
  int reads = 0;
  struct Failing : FakeWindow {
    int* reads;
    Result<double> scale_factor() override {
      if (++*reads > 2) return make_error("gone");
      return FakeWindow::scale_factor();
    }
  } f;
  f.current = kFullHd;
  f.size = {10, 10};
  f.refuse_resizes = 100;
  f.reads = &reads;
  EXPECT_EQ(place_notch_window(f, {false, std::nullopt}, p.fn()), PlaceResult::QueryFailed);
  EXPECT_EQ(f.count("set_size"), 2u);
  EXPECT_EQ(f.count("show"), 0u);
}

TEST(Placement, MatchToleranceIsUnderOneLogicalPixel) {
  struct Case {
    std::uint32_t physical_width;
    LayoutMatch want;
  };
  // Scale 10: 3209 physical is 320.9 logical, 3210 is 321.
  for (const Case c : {Case{3209, LayoutMatch::Matches}, Case{3191, LayoutMatch::Matches},
                       Case{3210, LayoutMatch::Off}, Case{3190, LayoutMatch::Off}}) {
    // Height 440 and x 8000 are exactly 44 and 800 at scale 10, so the width alone decides the
    // match.
    FakeWindow w;
    w.scale = 10;
    w.size = {c.physical_width, 440};
    w.position = {8000, 0};
    EXPECT_EQ(window_matches_layout(w, {320, 44, 800, 0}), c.want) << c.physical_width;
  }
}

// A failed visibility query leaves show out, while a failed unminimize is tolerated and the result
// stays InPlace.
TEST(Placement, FailedVisibilityStepsAreSkippedOrIgnored) {
  FakeWindow w;
  w.current = kFullHd;
  w.position = {800, 0};
  w.fail_visible_query = true;
  w.minimized = true;
  w.fail_unminimize = true;
  Pauses p;
  EXPECT_EQ(place_notch_window(w, {false, std::nullopt}, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(w.count("show"), 0u);
  EXPECT_EQ(w.count("unminimize"), 1u);
}

// The collapsed layout ignores its height for sizing, yet the cell keeps 500.0 as given, and
// reapply_layout reads the cell rather than taking a layout.
TEST(Layout, StoredLayoutIsWhatTheWatchdogReapplies) {
  NotchLayoutCell cell;
  EXPECT_EQ(cell.load(), (NotchLayout{false, std::nullopt}));
  FakeWindow w;
  w.current = kFullHd;
  Pauses p;
  EXPECT_EQ(set_notch_layout(w, {false, 500.0}, cell, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(cell.load(), (NotchLayout{false, 500.0}));
  // Something else resizes the notch; the re-application puts it back at the collapsed size.
  w.size = {900, 900};
  EXPECT_EQ(reapply_layout(w, cell, p.fn()), PlaceResult::InPlace);
  EXPECT_EQ(w.size, (shell::PhysicalSize{320, 44}));
}

// Only the window labelled "main" is returned; with none, the result is null.
TEST(Layout, MainWindowIsFoundByItsLabel) {
  auto app = shell::fake::FakeApp::create();
  EXPECT_EQ(main_webview_window(*app), nullptr);
  app->add_window("other");
  FakeWindow& main = app->add_window("main");
  EXPECT_EQ(main_webview_window(*app), &main);
}

}  // namespace
}  // namespace kavel::app
