#pragma once
// The settings file (config.json) and the pet file beside it, in .config/glimmerdeck under the user's
// profile folder. A missing or broken settings file reads as the defaults and never stops the program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cover_list.h"
#include "util/json.h"
#include "util/result.h"

namespace kavel::app {

struct AppConfig {
  std::string name;
  std::string voice_uri;
  std::string style = "standard";
  bool muted = false;
  std::string theme = "system";
  bool pet_always = false;
  std::uint32_t remind_mins = 5;
  std::vector<CoverApp> cover_apps;
  bool operator==(const AppConfig&) const = default;
};

inline constexpr std::string_view kPetIds[] = {"bsod", "codex", "dewey", "fireball",
                                               "null-signal", "rocky", "seedy", "stacky"};
inline constexpr std::string_view kFallbackPet = "fireball";
// A pet file holds one short id; a larger file is none.
inline constexpr std::size_t kMaxPetFileBytes = 4096;
inline constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;
// Far past any real name, voice identifier, style or theme, and past the longest file name Windows
// allows for an executable. Records within them stay a few tens of kilobytes, well inside what is read.
inline constexpr std::size_t kMostSettingChars = 1000;
inline constexpr std::size_t kMostExeChars = 260;

std::filesystem::path settings_folder(const std::filesystem::path& profile);
std::filesystem::path config_path(const std::filesystem::path& profile);
std::filesystem::path pet_path(const std::filesystem::path& profile);

// Strict: a BOM, trailing text, a key given twice, a value of the wrong type or a number out of range
// makes the whole read fail.
Result<AppConfig> read_settings_json(std::string_view bytes);
AppConfig load_config(const std::filesystem::path& profile);
// A list of CoverApp objects, as the settings file and the set_config command hold it: an absent exe or
// label reads as "", other keys are ignored. Nothing when the value is not an array of such objects.
std::optional<std::vector<CoverApp>> read_cover_apps(const json::Json& value);

// The get_config reply: compact, keys in field order.
std::string app_config_to_json(const AppConfig& config);
// The settings file's own two-space layout, without a final line feed.
std::string settings_file_text(const AppConfig& config);

// Bodies of the page commands. set_config refuses a record past the limits above, or one whose file
// would be too large to read back; a refused or failed record changes nothing, and a saved one installs
// its normalised cover list.
Status set_config(const std::filesystem::path& profile, AppConfig config);
Status choose_pet(const std::filesystem::path& profile, std::string_view id);

// The chosen pet as the refresh loop reads it: the trimmed file contents when they are a known pet id,
// else "fireball".
std::string read_pet(const std::filesystem::path& profile);

}  // namespace kavel::app
