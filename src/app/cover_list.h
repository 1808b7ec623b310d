#pragma once
// The cover list: applications that may cover the notch while they are in front and the notch is not
// in use. Kept normalised: at most 32 entries with unique, non-empty, lower-case executable names.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::app {

struct CoverApp {
  std::string exe;    // executable file name, lower-case
  std::string label;  // display name
  bool operator==(const CoverApp&) const = default;
};

inline constexpr std::size_t kMaxCoverApps = 32;
inline constexpr std::size_t kMaxLabelChars = 40;

std::vector<CoverApp> normalize_cover_apps(const std::vector<CoverApp>& apps);
// White space collapsed to single spaces; longer than 40 characters: 39 and "…".
std::string clean_app_label(std::string_view label);
// notepad.exe -> Notepad.
std::string label_from_exe(std::string_view exe);
// White space trimmed, A-Z lower-cased; other characters unchanged.
std::string normalize_exe(std::string_view exe);
// {"exe":…,"label":…}, compact: the "foreground" event's payload.
std::string serialize_cover_app(const CoverApp& app);

class CoverList {
 public:
  void replace(std::vector<CoverApp> normalized);
  std::vector<CoverApp> snapshot() const;
  // The given executable name, normalised, is not empty and names an entry.
  bool is_listed(std::string_view exe) const;

 private:
  mutable std::mutex mutex_;
  std::vector<CoverApp> apps_;
};

// The process-wide list, and whether the notch currently stands aside for a listed application.
CoverList& cover_list();
std::atomic<bool>& standing_aside();

// Stands aside when the application in front is listed and the notch is not in use.
inline bool should_stand_aside(bool listed, bool interacting) { return listed && !interacting; }

}  // namespace kavel::app
