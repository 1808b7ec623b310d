#include "shell/app_context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/thread.h"

// Defined by the embedding step, which stores the length as 64 bits (`unsigned long` is 32 on Windows).
extern "C" {
extern const unsigned char kavel_window_icon_rgba[];
extern const std::uint64_t kavel_window_icon_rgba_size;
}

namespace kavel::shell {

WindowIcon window_icon() {
  return WindowIcon{std::span<const unsigned char>(kavel_window_icon_rgba, static_cast<std::size_t>(kavel_window_icon_rgba_size)), 32, 32};
}

std::vector<RowSpan> notch_outline(std::uint32_t width, std::uint32_t height) {
  // The page's rule for its silhouette (radius of the top fillets 26, the walls' slant 14 % of the height
  // within 8 to 40, bottom corners up to 18), for a painted width equal to the window's.
  constexpr double kTopRadius = 26;
  const double w = width;
  const double h = height;
  const double r_top = std::max(0.0, std::min({kTopRadius, h, w / 2}));
  const double slant = std::min(std::max(8.0, std::min(40.0, 0.14 * h)), std::max(0.0, w / 2 - r_top - 1));
  const double drop = std::max(0.0, h - r_top);
  const double wall = std::hypot(slant, drop);
  const double r_bottom = std::max(0.0, std::min({std::min(18.0, h / 12 + 12), wall, std::max(0.0, w / 2 - r_top - slant)}));
  const double dx = wall > 0 ? slant / wall : 0;
  const double dy = wall > 0 ? drop / wall : 1;
  const double corner_x = r_top + slant;                   // the sharp bottom-left corner
  const double curve_x = corner_x - dx * r_bottom;         // where the wall meets the rounded corner
  const double curve_y = h - dy * r_bottom;
  // The left edge at height y; the right edge mirrors it.
  const auto left_at = [&](double y) {
    if (y <= r_top) {
      const double d = r_top - y;
      return std::sqrt(std::max(0.0, r_top * r_top - d * d));
    }
    if (y <= curve_y || r_bottom <= 0) return drop > 0 ? r_top + (y - r_top) * slant / drop : r_top;
    // The quadratic corner from (curve_x, curve_y) through the control point (corner_x, h) to
    // (corner_x + r_bottom, h): solved for the parameter at this height.
    const double u = std::sqrt(std::clamp((h - y) / (h - curve_y), 0.0, 1.0));  // 1 - t
    const double t = 1 - u;
    return u * u * curve_x + 2 * t * u * corner_x + t * t * (corner_x + r_bottom);
  };
  std::vector<RowSpan> rows(height);
  for (std::uint32_t row = 0; row < height; ++row) {
    const double left = left_at(row + 0.5);
    const double first = std::ceil(left - 0.5);
    const double last = std::floor(w - left - 0.5);
    if (last >= first) rows[row] = RowSpan{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last) + 1};
  }
  return rows;
}

Result<AppContext> build_app_context(const EmbeddedAssets& assets) {
  if (auto available = web_view_available(); !available) return available.error();
  auto version = parse_version(kAppVersion);
  if (!version) return make_error("failed to create the application context: " + version.message());

  AppContext context;
  context.package = PackageInfo{
      .product_name = "Kavel",
      .version = std::move(*version),
      .description = "Agent activity notch overlay for Windows",
      .program_name = kProgramName,
  };
  context.identifier = kAppIdentifier;

  WindowConfig main;
  main.label = kMainWindowLabel;
  main.url = "index.html";
  main.title = kNotchTitle;
  // Created collapsed and hidden; the first placement sizes it, puts it in place and shows it.
  main.width = 320;
  main.height = 44;
  main.resizable = false;
  main.transparent = true;  // the page paints the notch's outline; the rest is see-through
  main.visible = false;
  main.decorations = false;
  main.always_on_top = true;
  main.skip_taskbar = true;
  main.shadow = false;
  main.focus = true;
  main.outline = notch_outline;
  context.windows.push_back(std::move(main));

  context.content_security_policy = kContentSecurityPolicy;
  context.icon = window_icon();
  context.assets = &assets;
  return context;
}

Result<AppContext> build_app_context_on_own_thread(const EmbeddedAssets& assets) {
  std::optional<Result<AppContext>> built;
  const Status started =
      platform::run_on_thread_with_stack(kContextThreadStack, [&] { built.emplace(build_app_context(assets)); });
  if (!started) return make_error("unable to create thread with 8MiB stack: " + started.message());
  return std::move(*built);
}

}  // namespace kavel::shell
