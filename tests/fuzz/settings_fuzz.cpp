// The settings reader on arbitrary bytes: it must never crash, and whatever it accepts must write out
// in the file's own layout and read back as the same record.
// fuzz-sources: src/app/settings.cpp src/app/cover_list.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/paths.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto config = kavel::app::read_settings_json(bytes);
  if (!config.ok()) return 0;
  const auto again = kavel::app::read_settings_json(kavel::app::settings_file_text(*config));
  if (!again.ok() || !(*again == *config)) std::abort();
  (void)kavel::app::app_config_to_json(*config);
  return 0;
}
