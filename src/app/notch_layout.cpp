/*
 * Computes and enforces the notch window's rectangle in logical pixels. notch_size picks the
 * collapsed or expanded size, and wanted_rect centres it at the top of the monitor.
 * place_notch_window measures with window_matches_layout and corrects the size and position,
 * pausing between up to kPlaceAttempts tries, then shows and unminimises the window.
 * NotchLayoutCell keeps the last requested layout so reapply_layout can run the same placement
 * again.
 */
#include "app/notch_layout.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/window_style.h"
#include "shell/app_context.h"

namespace kavel::app {
namespace {

struct NotchSize {
  double width;
  double height;
};

NotchSize notch_size(const NotchLayout& layout) {
  if (!layout.expanded) return {kCollapsedWidth, kCollapsedHeight};
  // The requested height is clamped: 900 gives 640, 50 gives 120, and absent gives 240.
  return {kExpandedWidth, std::clamp(layout.height.value_or(kDefaultExpandedHeight), kMinExpandedHeight,
                                     kMaxExpandedHeight)};
}

std::optional<shell::Monitor> find_monitor(shell::Window& window) {
  // The current monitor is tried first, then the primary. Each query must succeed and name a
  // monitor.
  if (auto current = window.current_monitor(); current && *current) return *current;
  if (auto primary = window.primary_monitor(); primary && *primary) return *primary;
  return std::nullopt;
}

void correct(shell::Window& window, const NotchRect& wanted) {
  // Each step's failure is left to show up in the next measurement.
  (void)window.set_size({wanted.width, wanted.height});
  (void)window.set_position({wanted.x, wanted.y});
  // Windows 11 would round the frameless window's corners and cut into the page's own outline.
  if (auto handle = window.native_handle(); handle && handle->is_win32()) {
    (void)platform::disable_corner_rounding(*handle);
  }
}

PlaceResult from_match(LayoutMatch m) {
  switch (m) {
    // An unreadable measurement maps to QueryFailed; anything else that is not a match counts as
    // StillOff.
    case LayoutMatch::Matches: return PlaceResult::InPlace;
    case LayoutMatch::Unreadable: return PlaceResult::QueryFailed;
    case LayoutMatch::Off: break;
  }
  return PlaceResult::StillOff;
}

}  // namespace

NotchRect wanted_rect(const NotchLayout& layout, const std::optional<shell::Monitor>& monitor) {
  const NotchSize size = notch_size(layout);
  // With no monitor, the expanded width 620 gives x = (1920 - 620) / 2 = 650. A width above 1920
  // is clamped to x = 0.
  if (!monitor) return {size.width, size.height, std::max((kFallbackScreenWidth - size.width) / 2, 0.0), 0};
  const double s = monitor->scale_factor;
  // Physical values are divided by the scale factor. For example, a monitor at x 2560 with width
  // 3840 and scale 1.5 gives left 1706.67 and width 2560, so the collapsed pill sits at x =
  // 1706.67 + (2560 - 320) / 2 = 2826.67.
  const double left = monitor->position.x / s;
  const double width = monitor->size.width / s;
  // Centred on the monitor, never left of its left edge, hanging from its top edge (over any bar docked there).
  return {size.width, size.height, std::max(left + (width - size.width) / 2, left), monitor->position.y / s};
}

LayoutMatch window_matches_layout(shell::Window& window, const NotchRect& wanted) {
  const auto scale = window.scale_factor();
  // If any of the three reads fails, the whole check is Unreadable.
  if (!scale) return LayoutMatch::Unreadable;
  const auto size = window.outer_size();
  if (!size) return LayoutMatch::Unreadable;
  const auto position = window.outer_position();
  if (!position) return LayoutMatch::Unreadable;
  const double s = *scale;
  // A tolerance under one logical pixel absorbs rounding from the scale conversion.
  const auto close_to = [](double actual, double want) { return std::abs(actual - want) < 1.0; };
  const bool matches = close_to(size->width / s, wanted.width) && close_to(size->height / s, wanted.height) &&
                       close_to(position->x / s, wanted.x) && close_to(position->y / s, wanted.y);
  return matches ? LayoutMatch::Matches : LayoutMatch::Off;
}

void sleep_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

PlaceResult place_notch_window(shell::Window& window, const NotchLayout& layout, const Pause& pause) {
  PlaceResult result = PlaceResult::StillOff;
  for (int attempt = 1; attempt <= kPlaceAttempts; ++attempt) {
    const bool last = attempt == kPlaceAttempts;
    const auto monitor = find_monitor(window);
    // Monitors can be missing for a moment while displays change; wait before falling back to a guess.
    if (!monitor && !last) {
      pause(kAttemptPause);
      continue;
    }
    const NotchRect wanted = wanted_rect(layout, monitor);
    const LayoutMatch match = window_matches_layout(window, wanted);
    // A failed query returns at once, skipping the show and unminimise steps below.
    if (match == LayoutMatch::Unreadable) return PlaceResult::QueryFailed;
    if (match == LayoutMatch::Matches) {
      result = PlaceResult::InPlace;
      break;
    }
    correct(window, wanted);
    // Earlier attempts pause and then measure again on the next pass.
    if (!last) {
      pause(kAttemptPause);
      continue;
    }
    // On the last attempt the window is measured once more after the correction, so the result
    // reflects it.
    result = from_match(window_matches_layout(window, wanted));
    if (result == PlaceResult::QueryFailed) return result;
  }

  // These run even when the window is still off. A failed query leaves that step out.
  if (auto visible = window.is_visible(); visible && !*visible) (void)window.show();
  if (auto minimized = window.is_minimized(); minimized && *minimized) (void)window.unminimize();
  return result;
}

void NotchLayoutCell::store(const NotchLayout& layout) {
  std::lock_guard lock(mutex_);
  layout_ = layout;
}

NotchLayout NotchLayoutCell::load() const {
  std::lock_guard lock(mutex_);
  return layout_;
}

NotchLayoutCell& notch_layout() {
  static NotchLayoutCell cell;
  return cell;
}

PlaceResult set_notch_layout(shell::Window& window, const NotchLayout& layout, NotchLayoutCell& cell,
                             const Pause& pause) {
  // The layout is stored first, so a later reapply_layout uses it even when this placement fails.
  cell.store(layout);
  return place_notch_window(window, layout, pause);
}

PlaceResult reapply_layout(shell::Window& window, NotchLayoutCell& cell, const Pause& pause) {
  return place_notch_window(window, cell.load(), pause);
}

// The placement result is ignored here.
void set_expanded(shell::Window& window, bool expanded, std::optional<double> height) {
  (void)set_notch_layout(window, NotchLayout{expanded, height});
}

shell::Window* main_webview_window(shell::App& app) { return app.window(shell::kMainWindowLabel); }

}  // namespace kavel::app
