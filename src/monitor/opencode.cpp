/*
 * Reads OpenCode's SQLite database into session records. read_opencode_db lists the unarchived
 * sessions, marks the live ones from the per-folder process counts, and queries the newest parts
 * of each live or recently updated session. opencode_tail walks those parts newest first to fill a
 * TranscriptTail, and opencode_session_info merges the session row and the tail into a
 * SessionInfo. opencode_sessions_of_tick keeps the last good read and, after a failed read, serves
 * it with liveness recomputed, for a limited number of failures in a row.
 */
#include "monitor/opencode.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "monitor/path_keys.h"
#include "monitor/snippets.h"
#include "monitor/transcript.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The column order is the one read_session_row reads by index: 0 id, 1 parent_id, 2 directory, 3
// title, 4 slug, 5 model, 6 time_updated.
constexpr std::string_view kSessionQuery =
    "SELECT id, parent_id, directory, title, slug, model, time_updated FROM session WHERE time_archived IS NULL";
// Newest part first, with ties broken by id so the order is total; read_message_row takes column 0
// as mdata and column 1 as pdata.
constexpr std::string_view kPartsQuery =
    "SELECT m.data AS mdata, p.data AS pdata FROM part p JOIN message m ON m.id = p.message_id "
    "WHERE p.session_id = ?1 ORDER BY p.time_created DESC, p.id DESC LIMIT 400";  // kOpenCodeMaxParts
constexpr std::size_t kTaskTitleChars = 90;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

std::int64_t millis_since_epoch(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Trimmed and on one line (each CR and LF a space); cut and marked after 90 characters.
std::string task_title_of(std::string_view title) {
  const std::string_view t = text::trim(title);
  std::string out(text::take_chars(t, kTaskTitleChars));
  // take_chars counts characters, not bytes, so a result shorter in bytes than the trimmed text
  // means something was cut. The replacement below keeps the size, so it does not disturb this
  // test.
  const bool cut = out.size() < t.size();
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (cut) out += kEllipsis;
  return out;
}

// Follows the members one level at a time and gives null at the first one that is missing.
const Json* path_of(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* v = &value;
  for (std::string_view k : keys) {
    v = json::member(*v, k);
    if (v == nullptr) return nullptr;
  }
  return v;
}

// Everything the walk looks for, and whether each is settled.
struct TailWalk {
  TranscriptTail tail;
  std::optional<bool> tool_in_flight;
  // The newest user or assistant row has been met: it decided whether the turn ended.
  bool turn_decided = false;
  // A user row has been met: older agent texts were said before it, not to it.
  bool user_seen = false;
  // The walk can stop only once everything is settled. `says` also counts as settled once a user
  // row is met, because older agent texts cannot answer the newest prompt.
  bool done() const {
    return !tail.snippet.empty() && (!tail.says.empty() || user_seen) && !tail.model.empty() && !tail.prompt.empty() &&
           tail.last_event.has_value() && tail.current_tool.has_value() && tool_in_flight.has_value();
  }
};

void read_text_part(TailWalk& w, std::string_view role, const Json& pdata) {
  const std::string_view body = json::get_string(pdata, "text").value_or("");
  if (text::trim(body).empty()) return;
  // The snippet comes from the newest non-empty text of any role other than user.
  if (w.tail.snippet.empty() && role != "user") {
    if (auto p = preview_text(body)) w.tail.snippet = std::move(*p);
  }
  // An assistant text that cannot be read aloud (a file name, code) leaves the older ones of the same
  // answer to try.
  if (w.tail.says.empty() && role == "assistant" && !w.user_seen) {
    if (auto s = extract_snippet(body)) w.tail.says = std::move(*s);
  }
  // The prompt is the newest user text that has a preview.
  if (w.tail.prompt.empty() && role == "user") {
    if (auto p = preview_text(body)) w.tail.prompt = std::move(*p);
  }
}

void read_tool_part(TailWalk& w, const Json& pdata) {
  const std::string_view tool = json::get_string(pdata, "tool").value_or("");
  if (tool.empty()) return;
  // Only the newest tool part sets the current tool and whether it is in flight. A missing status,
  // or any status other than "running", counts as not in flight.
  if (!w.tail.current_tool) {
    w.tail.current_tool = CurrentTool{std::string(tool), opencode_tool_detail(tool, path_of(pdata, {"state", "input"}))};
  }
  if (!w.tool_in_flight) {
    const Json* status = path_of(pdata, {"state", "status"});
    w.tool_in_flight = status != nullptr && json::as_string(*status) == "running";
  }
}

void read_part(TailWalk& w, const OpenCodePartRow& row, std::int64_t cutoff_millis) {
  const auto mdata = json::parse(row.mdata);
  if (!mdata) return;
  const auto pdata = json::parse(row.pdata);
  if (!pdata) return;
  const std::string_view role = json::get_string(*mdata, "role").value_or("");
  if (role == "user" || role == "assistant") {
    if (!w.turn_decided) {
      // The newest user or assistant row decides: an assistant row means the turn ended, and a
      // user row means it did not.
      w.tail.turn_ended = role == "assistant";
      w.turn_decided = true;
    }
    if (role == "user") w.user_seen = true;
    if (!w.tail.last_event) {
      const Json* created = path_of(*mdata, {"time", "created"});
      const auto ms = created != nullptr ? json::as_int(*created) : std::nullopt;
      // A time that is negative or older than the cutoff leaves last_event unset, so older rows
      // are tried next.
      if (ms && *ms >= 0 && *ms >= cutoff_millis) w.tail.last_event = opencode_time(*ms);
    }
  }
  if (w.tail.model.empty()) {
    // Takes the model of the newest message of any role that carries a modelID.
    if (auto model = json::get_string(*mdata, "modelID")) w.tail.model = std::string(*model);
  }
  const std::string_view type = json::get_string(*pdata, "type").value_or("");
  if (type == "text") {
    read_text_part(w, role, *pdata);
  } else if (type == "tool") {
    read_tool_part(w, *pdata);
  }
}

// Nothing when the query fails: a lock held past the time-out, or a damaged page.
std::optional<std::vector<OpenCodePartRow>> query_parts(const SqliteDb& db, const std::string& session_id) {
  std::vector<OpenCodePartRow> rows;
  auto stmt = db.prepare(kPartsQuery);
  // Binds the session id to ?1; a failed prepare or bind counts as a failed query.
  if (!stmt || !stmt->bind(1, session_id)) return std::nullopt;
  while (true) {
    auto more = stmt->step();
    // A step error fails the whole query, while a row whose columns cannot be read is only
    // skipped.
    if (!more) return std::nullopt;
    if (!*more) break;
    if (auto row = read_message_row(*stmt)) rows.push_back(std::move(*row));
  }
  return rows;
}

// The ids of the sessions that running processes serve: with n processes in a folder, its n most
// recently updated sessions (on equal times the one given first).
template <class Session, class FolderOf, class TimeOf, class IdOf>
std::set<std::string> live_session_ids(std::span<const Session> sessions, const OpenCodeFolderCounts& counts,
                                       const FolderOf& folder_of, const TimeOf& time_of, const IdOf& id_of) {
  // Holds pointers into `sessions`, which must outlive this call.
  std::map<std::string, std::vector<const Session*>> groups;
  for (const Session& s : sessions) groups[folder_of(s)].push_back(&s);
  std::set<std::string> live;
  for (const auto& [folder, n] : counts) {
    const auto it = groups.find(folder);
    // A folder with processes but no sessions adds nothing.
    if (it == groups.end()) continue;
    auto& group = it->second;
    // Stable, so equal times keep their given order. For example, with {"a": 2} and sessions x
    // (t=5), y (t=9) and z (t=5) all in "a", the order is y, x, z, and y and x are live.
    std::stable_sort(group.begin(), group.end(),
                     [&](const auto* a, const auto* b) { return time_of(*a) > time_of(*b); });
    for (std::size_t i = 0; i < std::min(n, group.size()); ++i) live.insert(std::string(id_of(*group[i])));
  }
  return live;
}

constexpr std::string_view kIdPrefix = "opencode#";

// The folder key within a record's id, "opencode#{folder}#{session}" (a folder key holds no "#").
std::string folder_of_record(const SessionInfo& s) {
  // The min keeps substr in range, so an id shorter than the prefix gives an empty rest instead of
  // throwing. For example, "opencode#proj#s1" leaves "proj#s1", which gives "proj".
  const std::string_view rest = std::string_view(s.id).substr(std::min(s.id.size(), kIdPrefix.size()));
  return std::string(rest.substr(0, rest.find('#')));
}

}  // namespace

fs::path opencode_db_path(const fs::path& profile) {
  return profile / ".local" / "share" / "opencode" / "opencode.db";
}

std::optional<SqliteDb> open_opencode_db(const fs::path& profile) {
  const fs::path path = opencode_db_path(profile);
  // A path that text cannot hold exactly would make SQLite open some other file.
  if (path_from_utf8(path_to_utf8(path)) != path) return std::nullopt;
  auto db = SqliteDb::open_read_only(path, kOpenCodeBusyTimeout);
  if (!db) return std::nullopt;
  return std::move(*db);
}

std::optional<OpenCodeSessionRow> read_session_row(const SqliteStatement& row) {
  OpenCodeSessionRow r;
  auto id = row.column_text(0);
  auto directory = row.column_text(2);
  auto title = row.column_text(3);
  auto slug = row.column_text(4);
  auto updated = row.column_int(6);
  // A required column that is missing or of the wrong type makes the caller skip the row.
  if (!id || !directory || !title || !slug || !updated) return std::nullopt;
  // The two optional columns are NULL or text; anything else makes the row unreadable.
  const auto optional_text = [&](int column, std::optional<std::string>& out) {
    // A NULL column leaves the optional empty and still counts as readable.
    if (row.column_is_null(column)) return true;
    out = row.column_text(column);
    return out.has_value();
  };
  if (!optional_text(1, r.parent_id) || !optional_text(5, r.model)) return std::nullopt;
  r.id = std::move(*id);
  r.directory = std::move(*directory);
  r.title = std::move(*title);
  r.slug = std::move(*slug);
  r.time_updated = *updated;
  return r;
}

std::optional<OpenCodePartRow> read_message_row(const SqliteStatement& row) {
  auto mdata = row.column_text(0);
  auto pdata = row.column_text(1);
  if (!mdata || !pdata) return std::nullopt;
  return OpenCodePartRow{std::move(*mdata), std::move(*pdata)};
}

SystemTime opencode_time(std::int64_t millis) {
  // Zero and negative times map to the epoch, and times past what the duration can hold clamp to
  // max, so the cast below cannot overflow.
  if (millis <= 0) return SystemTime{};
  constexpr auto kMax = std::chrono::duration_cast<std::chrono::milliseconds>(SystemTime::duration::max());
  if (millis >= kMax.count()) return SystemTime::max();
  return SystemTime{std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds{millis})};
}

TranscriptTail opencode_tail(std::span<const OpenCodePartRow> rows, std::int64_t cutoff_millis) {
  TailWalk w;
  for (const OpenCodePartRow& row : rows) {
    read_part(w, row, cutoff_millis);
    // Stops at the first point where everything is settled, so older rows are never parsed.
    if (w.done()) break;
  }
  // A walk that meets no tool part reports no tool in flight.
  w.tail.tool_in_flight = w.tool_in_flight.value_or(false);
  return w.tail;
}

std::string opencode_tool_detail(std::string_view tool_name, const Json* input) {
  // OpenCode's tools are summarised like Claude Code's tools of the same kind; any other name, including
  // Claude Code's own capitalised ones, shows the input's first text member.
  std::string_view kind;
  // A name matching neither list leaves `kind` empty.
  if (tool_name == "bash" || tool_name == "shell" || tool_name == "powershell") kind = "Bash";
  if (tool_name == "read" || tool_name == "edit" || tool_name == "write" || tool_name == "patch") kind = "Read";
  return summarize_tool_input(kind, input);
}

SessionInfo opencode_session_info(const OpenCodeSessionRow& row, const TranscriptTail& tail, bool live) {
  SessionInfo s;
  s.kind = AgentKind::opencode;
  // The id is "opencode#<folder>#<session id>", the layout that folder_of_record takes apart.
  s.id = std::string(kIdPrefix) + project_folder_name(row.directory) + "#" + row.id;
  // Falls back to "OpenCode" when the directory has no last component.
  s.title = std::string(last_path_component(row.directory).value_or("OpenCode"));
  s.snippet = tail.snippet;
  s.says = tail.says;
  s.prompt = tail.prompt;
  std::optional<std::string> column_model;
  if (row.model) {
    // The model column's JSON "id" wins when present; otherwise the model comes from the tail.
    if (auto parsed = json::parse(*row.model)) {
      if (auto id = json::get_string(*parsed, "id")) column_model = std::string(*id);
    }
  }
  s.model = column_model.value_or(tail.model);
  s.agent_session_id = row.id;
  s.parent_session_id = row.parent_id;
  if (!row.slug.empty()) s.nickname = row.slug;
  s.task_title = task_title_of(row.title);
  s.current_tool = tail.current_tool;
  s.last_event = tail.last_event;
  s.turn_ended = tail.turn_ended;
  s.tool_in_flight = tail.tool_in_flight;
  s.modified = opencode_time(row.time_updated);
  s.live = live;
  return s;
}

std::optional<std::vector<SessionInfo>> read_opencode_db(const SqliteDb& db,
                                                         const OpenCodeFolderCounts& opencode_folder_counts,
                                                         const std::function<SystemTime()>& clock) {
  std::vector<SessionInfo> out;
  std::vector<OpenCodeSessionRow> rows;
  {
    auto stmt = db.prepare(kSessionQuery);
    if (!stmt) return std::nullopt;
    while (true) {
      auto more = stmt->step();
      if (!more) return std::nullopt;
      if (!*more) break;
      if (auto row = read_session_row(*stmt)) rows.push_back(std::move(*row));
    }
  }
  const std::set<std::string> live = live_session_ids(
      std::span<const OpenCodeSessionRow>(rows), opencode_folder_counts,
      [](const OpenCodeSessionRow& r) { return project_folder_name(r.directory); },
      [](const OpenCodeSessionRow& r) { return r.time_updated; }, [](const OpenCodeSessionRow& r) { return r.id; });
  const SystemTime now = clock();
  for (const OpenCodeSessionRow& row : rows) {
    const bool is_live = live.contains(row.id);
    // Live sessions are always read, while the rest are read only while they are younger than
    // kOpenCodeRecentWindow.
    const std::uint64_t age = whole_seconds_between(opencode_time(row.time_updated), now);
    if (!is_live && age >= static_cast<std::uint64_t>(kOpenCodeRecentWindow.count())) continue;
    const std::optional<std::vector<OpenCodePartRow>> parts = query_parts(db, row.id);
    // A session read half would show a wrong picture of it (no tail: not busy, nothing said).
    if (!parts) return std::nullopt;
    // The event cutoff is the clock's time now minus kOpenCodeEventWindowMillis, taken again for
    // each session.
    const TranscriptTail tail = opencode_tail(*parts, millis_since_epoch(clock()) - kOpenCodeEventWindowMillis);
    out.push_back(opencode_session_info(row, tail, is_live));
  }
  return out;
}

std::vector<SessionInfo> opencode_sessions_of_tick(std::optional<std::vector<SessionInfo>> read, OpenCodeKept& kept,
                                                   const OpenCodeFolderCounts& opencode_folder_counts) {
  // A good read replaces what is kept and clears the failure count.
  if (read) {
    kept.records = *read;
    kept.failed_reads = 0;
    return std::move(*read);
  }
  // Each failure in a row is served from the kept records until the count reaches
  // kOpenCodeKeptReads. The next failure clears them, and every failure after that returns nothing
  // until a read succeeds.
  if (kept.failed_reads >= kOpenCodeKeptReads) {
    kept.records.clear();
    return {};
  }
  ++kept.failed_reads;
  // Whoever served a kept session when it was read may have gone since: only this tick's processes count.
  const std::set<std::string> live = live_session_ids(
      std::span<const SessionInfo>(kept.records), opencode_folder_counts, folder_of_record,
      [](const SessionInfo& s) { return s.modified; }, [](const SessionInfo& s) { return s.agent_session_id; });
  std::vector<SessionInfo> out = kept.records;
  for (SessionInfo& s : out) s.live = live.contains(s.agent_session_id);
  return out;
}

}  // namespace kavel::monitor
