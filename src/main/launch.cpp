/*
 * Turns the command line into LaunchOptions in two passes: a first pass looks only for "--scan",
 * and a second takes the restart count from the first "--respawn=" argument. For example, {"prog",
 * "--respawn=3", "--scan"} gives scan true and count 0.
 */
#include "main/launch.h"

#include "util/text.h"

namespace kavel::startup {

LaunchOptions parse_launch_arguments(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  // The scan switch is checked first and returns at once, so any respawn count beside it is
  // ignored.
  for (const std::string& arg : arguments) {
    if (arg == kScanSwitch) {
      options.scan = true;
      return options;
    }
  }
  for (const std::string& arg : arguments) {
    if (text::starts_with(arg, kRespawnPrefix)) {
      options.restart_count = parse_restart_count(std::string_view(arg).substr(kRespawnPrefix.size()));
      break;
    }
  }
  return options;
}

std::uint32_t parse_restart_count(std::string_view text) {
  std::string_view digits = text::trim(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check runs after each digit in 64 bits, so "4294967296" gives 0, not a wrapped value.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace kavel::startup
