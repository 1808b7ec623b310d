#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kavel::platform {

// The user's profile folder: USERPROFILE (on Linux, else HOME); "." when neither is set.
std::filesystem::path profile_folder();

// An environment variable as UTF-8; nothing when unset.
std::optional<std::string> env_var(const std::string& name);

}  // namespace kavel::platform
