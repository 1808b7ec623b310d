#pragma once
// Where the notch window sits: centred at the top edge of its monitor, collapsed (the pill) or expanded (the
// open panel at the height the page asks for). One routine measures the window, corrects it when it is off
// (at most three times), and makes sure it is shown and not minimised; the watchdog re-applies the last
// requested layout with it, which puts back a notch that something else moved, resized, hid or minimised.
//
// All of it runs on the main thread, since it works on the window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "shell/shell.h"

namespace kavel::app {

inline constexpr double kExpandedWidth = 620;
inline constexpr double kCollapsedWidth = 320;
inline constexpr double kCollapsedHeight = 44;
inline constexpr double kDefaultExpandedHeight = 240;
inline constexpr double kMinExpandedHeight = 120;
inline constexpr double kMaxExpandedHeight = 640;
inline constexpr double kFallbackScreenWidth = 1920;  // only when no monitor can be found at all
inline constexpr int kPlaceAttempts = 3;
inline constexpr std::chrono::milliseconds kAttemptPause{40};

// The layout last asked for. The height is kept while collapsed, though only the expanded notch uses it.
struct NotchLayout {
  bool expanded = false;
  std::optional<double> height;  // logical pixels; absent means the default open height
  friend bool operator==(const NotchLayout&, const NotchLayout&) = default;
};

// The watchdog receives these as numbers, so the values are fixed.
enum class PlaceResult : std::uint8_t { InPlace = 0, StillOff = 1, QueryFailed = 2 };
enum class LayoutMatch : std::uint8_t { Off = 0, Matches = 1, Unreadable = 2 };

// Logical pixels.
struct NotchRect {
  double width = 0;
  double height = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const NotchRect&, const NotchRect&) = default;
};

// The rectangle the layout wants on this monitor; without one, on a screen of the fallback width at (0, 0).
NotchRect wanted_rect(const NotchLayout& layout, const std::optional<shell::Monitor>& monitor);

// Matches when width, height, x and y are each less than one logical pixel off.
LayoutMatch window_matches_layout(shell::Window& window, const NotchRect& wanted);

using Pause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds duration);

PlaceResult place_notch_window(shell::Window& window, const NotchLayout& layout, const Pause& pause = sleep_pause);

// The process-wide layout, behind its own lock; held only to copy the value in or out.
class NotchLayoutCell {
 public:
  void store(const NotchLayout& layout);
  NotchLayout load() const;

 private:
  mutable std::mutex mutex_;
  NotchLayout layout_;
};
NotchLayoutCell& notch_layout();

// Stores the layout, then places the window with it.
PlaceResult set_notch_layout(shell::Window& window, const NotchLayout& layout, NotchLayoutCell& cell = notch_layout(),
                             const Pause& pause = sleep_pause);
// Places the window with the stored layout.
PlaceResult reapply_layout(shell::Window& window, NotchLayoutCell& cell = notch_layout(),
                           const Pause& pause = sleep_pause);

// Body of the page's set_expanded command: the page opened, resized or closed its panel. The outcome is not the
// page's concern; the watchdog keeps correcting the window.
void set_expanded(shell::Window& window, bool expanded, std::optional<double> height);

// The notch window, or null when the application has none.
shell::Window* main_webview_window(shell::App& app);

}  // namespace kavel::app
