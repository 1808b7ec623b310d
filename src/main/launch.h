#pragma once
// What the command line asks for: the diagnostics dump, or the notch with the restart count that a
// relaunch by the watchdog passes on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::startup {

inline constexpr std::string_view kScanSwitch = "--scan";
inline constexpr std::string_view kRespawnPrefix = "--respawn=";

struct LaunchOptions {
  bool scan = false;
  std::uint32_t restart_count = 0;
  bool operator==(const LaunchOptions&) const = default;
};

// `arguments` as the system gives them, the program first. "--scan" anywhere wins; otherwise the first
// argument starting with "--respawn=" gives the count.
LaunchOptions parse_launch_arguments(const std::vector<std::string>& arguments);

// The text after "--respawn=": trimmed, an optional "+" and decimal digits within 32 bits; anything
// else counts as 0.
std::uint32_t parse_restart_count(std::string_view text);

}  // namespace kavel::startup
