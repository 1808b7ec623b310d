#pragma once
// The power status read from a power-supply class folder (normally /sys/class/power_supply), apart from
// power_status() so that tests can hand it a folder of their own.

#include <filesystem>
#include <optional>

#include "platform/system.h"

namespace kavel::platform::linux_os {

std::optional<PowerStatus> power_status_from(const std::filesystem::path& root);

}  // namespace kavel::platform::linux_os
