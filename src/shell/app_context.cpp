#include "shell/app_context.h"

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
