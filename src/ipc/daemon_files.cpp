/*
 * Reads the daemon's files under the profile: its keys, its roster of workers and each job's state
 * file. Session ids become the lowercase eight-digit hex short id that names a job. Every read
 * goes through read_text_file, and any failure comes back as nullopt rather than an error.
 * JobNameCache keeps job names by transcript stem and rereads one only when its state file's
 * modification time changes.
 */
#include "ipc/daemon_files.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::ipc {

namespace fs = std::filesystem;

namespace {

// The daemon's files are small; one that is not is not one of them.
constexpr std::size_t kMaxDaemonFile = 16u << 20;

std::optional<std::string> read_text_file(const fs::path& path) {
  auto file = platform::SharedFile::open(path);
  if (!file) return std::nullopt;
  const auto size = file->size();
  // A size that cannot be read, or one over 16 MiB, refuses the file before any bytes are read.
  if (!size || *size > kMaxDaemonFile) return std::nullopt;
  // One byte more than the size, so that a file still growing is seen whole or refused.
  auto bytes = file->read_at(0, static_cast<std::size_t>(*size) + 1);
  if (!bytes || bytes->size() > kMaxDaemonFile || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<json::Json> read_json_file(const fs::path& path) {
  const auto text = read_text_file(path);
  if (!text) return std::nullopt;
  return json::parse(*text);
}

// For example, "/a/b/3f2a9c01-x.jsonl" gives "3f2a9c01-x", and an id with no extension comes back
// unchanged.
std::string file_stem(std::string_view session_id) { return path_to_utf8(path_from_utf8(session_id).stem()); }

}  // namespace

std::optional<Tempo> parse_tempo(std::string_view text) {
  if (text == "active") return Tempo::Active;
  if (text == "idle") return Tempo::Idle;
  if (text == "blocked") return Tempo::Blocked;
  return std::nullopt;
}

std::string_view tempo_name(Tempo tempo) {
  switch (tempo) {
    case Tempo::Active: return "Active";
    case Tempo::Idle: return "Idle";
    case Tempo::Blocked: return "Blocked";
  }
  return "";
}

fs::path daemon_dir(const fs::path& profile) { return profile / ".claude" / "daemon"; }

// After trimming, the content must be exactly `length` hex digits. Surrounding whitespace such as
// a trailing line feed is allowed.
std::optional<std::string> read_daemon_key(const fs::path& profile, std::string_view file_name, std::size_t length) {
  const auto content = read_text_file(daemon_dir(profile) / path_from_utf8(file_name));
  if (!content) return std::nullopt;
  const std::string_view key = text::trim(*content);
  if (key.size() != length) return std::nullopt;
  for (char c : key) {
    if (!text::is_ascii_hex_digit(c)) return std::nullopt;
  }
  return std::string(key);
}

std::optional<std::string> job_short_id(std::string_view session_id) {
  const std::string stem = file_stem(session_id);
  // For example, stem "3F2A9C01-…" gives "3f2a9c01". A stem under eight characters, or one with a
  // non-hex character among its first eight, gives nullopt.
  if (stem.size() < 8) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!text::is_ascii_hex_digit(stem[i])) return std::nullopt;
  }
  return text::ascii_lower(std::string_view(stem).substr(0, 8));
}

std::optional<fs::path> job_state_path(const fs::path& profile, std::string_view session_id) {
  const auto short_id = job_short_id(session_id);
  if (!short_id) return std::nullopt;
  // The parent of daemon_dir is profile/.claude, so the path is profile/.claude/jobs/<short
  // id>/state.json.
  return daemon_dir(profile).parent_path() / "jobs" / *short_id / "state.json";
}

std::optional<Tempo> job_tempo(const fs::path& profile, std::string_view session_id) {
  const auto path = job_state_path(profile, session_id);
  if (!path) return std::nullopt;
  const auto state = read_json_file(*path);
  if (!state) return std::nullopt;
  const auto tempo = json::get_string(*state, "tempo");
  return tempo ? parse_tempo(*tempo) : std::nullopt;
}

namespace {

// The roster when it has its workers object, which the callers look into where it lies.
std::optional<json::Json> read_roster_file(const fs::path& profile) {
  auto roster = read_json_file(daemon_dir(profile) / "roster.json");
  if (!roster || json::get_object(*roster, "workers") == nullptr) return std::nullopt;
  return roster;
}

}  // namespace

std::optional<json::Json> read_roster(const fs::path& profile, std::string_view short_id) {
  const auto roster = read_roster_file(profile);
  if (!roster) return std::nullopt;
  // The unchecked dereference relies on read_roster_file returning a roster only when it has a
  // workers object.
  const json::Json* entry = json::member(*json::get_object(*roster, "workers"), short_id);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

std::vector<std::string> roster_pty_sockets(const fs::path& profile) {
  std::vector<std::string> out;
  const auto roster = read_roster_file(profile);
  if (!roster) return out;
  for (const auto& [short_id, entry] : json::get_object(*roster, "workers")->items()) {
    if (const auto sock = json::get_string(entry, "ptySock")) out.emplace_back(*sock);
  }
  return out;
}

bool is_daemon_session(const fs::path& profile, std::string_view session_id) {
  const auto short_id = job_short_id(session_id);
  return short_id && read_roster(profile, *short_id).has_value();
}

std::optional<std::string> JobNameCache::name(const fs::path& profile, std::string_view transcript_path) {
  const std::string stem = file_stem(transcript_path);
  if (stem.empty()) return std::nullopt;
  const auto path = job_state_path(profile, transcript_path);
  if (!path) return std::nullopt;
  const auto written = platform::modified_time(*path);
  if (!written) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(stem);
    // A cached entry is used only while the modification time is unchanged. A cached absent name
    // is returned too, so a state file without a name is not reread until it changes.
    if (it != entries_.end() && it->second.first == *written) return it->second.second;
  }
  // The lock is not held during the read, so two calls for the same stem may both read the file,
  // and the later store wins.
  std::optional<std::string> name;
  if (const auto state = read_json_file(*path)) {
    const auto session = json::get_string(*state, "sessionId");
    // A sessionId that differs from the stem, ignoring case, leaves the name absent. A missing
    // sessionId is accepted.
    if (!session || text::ascii_iequals(*session, stem)) {
      if (const auto raw = json::get_string(*state, "name")) {
        const std::string_view trimmed = text::trim(*raw);
        if (!trimmed.empty()) name = std::string(trimmed);
      }
    }
  }
  std::lock_guard lock(mutex_);
  // At capacity the whole cache is cleared rather than one entry being evicted.
  if (entries_.size() >= kCapacity) entries_.clear();
  entries_[stem] = {*written, name};
  return name;
}

std::size_t JobNameCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<std::string> daemon_job_name(const fs::path& profile, std::string_view transcript_path) {
  static JobNameCache cache;
  return cache.name(profile, transcript_path);
}

}  // namespace kavel::ipc
