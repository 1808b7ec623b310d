#include "platform/environment.h"

#include <cstdlib>

#include "util/paths.h"
#include "util/text.h"

namespace kavel::platform {

std::optional<std::string> env_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return text::decode_utf8_lossy(v);
}

std::filesystem::path profile_folder() {
  // USERPROFILE first, so tests and the Windows build agree on how a profile is chosen.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::filesystem::path(v);
  }
  return std::filesystem::path(".");
}

}  // namespace kavel::platform
