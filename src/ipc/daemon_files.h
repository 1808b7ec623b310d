#pragma once
// Claude Code's daemon as its files describe it: the key files, the roster of workers, and each job's
// state file. Only read, never written; every failure gives the "absent" answer. The keys are secrets
// of the daemon: they go only into requests on its own pipe and are never logged, shown or stored.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/time.h"

namespace kavel::ipc {

enum class Tempo { Active, Idle, Blocked };

// Exactly "active", "idle" or "blocked"; anything else is unknown.
std::optional<Tempo> parse_tempo(std::string_view text);
// "Active", "Idle" or "Blocked", as diagnostics print it.
std::string_view tempo_name(Tempo tempo);

// `.claude/daemon` in the profile folder.
std::filesystem::path daemon_dir(const std::filesystem::path& profile);

// A key file of the daemon folder, trimmed; present only with exactly `length` ASCII hex digits.
std::optional<std::string> read_daemon_key(const std::filesystem::path& profile, std::string_view file_name,
                                           std::size_t length);
inline constexpr std::string_view kPipeKeyFile = "pipe.key";
inline constexpr std::size_t kPipeKeyLength = 16;
inline constexpr std::string_view kControlKeyFile = "control.key";
inline constexpr std::size_t kControlKeyLength = 32;

// The first 8 characters of the transcript's file stem, lower-cased, when they are hex digits.
std::optional<std::string> job_short_id(std::string_view session_id);

// `.claude/jobs/<short id>/state.json`.
std::optional<std::filesystem::path> job_state_path(const std::filesystem::path& profile, std::string_view session_id);
std::optional<Tempo> job_tempo(const std::filesystem::path& profile, std::string_view session_id);

// The job's worker entry in roster.json (may be null), or nothing when the roster does not list it.
std::optional<json::Json> read_roster(const std::filesystem::path& profile, std::string_view short_id);
// Every worker's ptySock name, in the roster's order.
std::vector<std::string> roster_pty_sockets(const std::filesystem::path& profile);
bool is_daemon_session(const std::filesystem::path& profile, std::string_view session_id);

// Job names by transcript stem, each remembered with the state file's last-write time, so that a name is
// read again only when its state file changes.
class JobNameCache {
 public:
  static constexpr std::size_t kCapacity = 256;
  std::optional<std::string> name(const std::filesystem::path& profile, std::string_view transcript_path);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<SystemTime, std::optional<std::string>>> entries_;
};

// The job's display name from its state file, through the process-wide cache.
std::optional<std::string> daemon_job_name(const std::filesystem::path& profile, std::string_view transcript_path);

}  // namespace kavel::ipc
