#pragma once
// The session monitor's records: the snapshot the page shows (`UiState` and its parts), the monitor's
// internal record of one session (`SessionInfo`) and what a transcript's tail says (`TranscriptTail`).
// Plain values: built whole, copied whole, never edited in place once published.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"

namespace kavel::monitor {

enum class AgentKind { claude = 0, codex = 1, opencode = 2 };
inline constexpr AgentKind kAgentKinds[] = {AgentKind::claude, AgentKind::codex, AgentKind::opencode};
std::string_view agent_kind_text(AgentKind kind);

struct Question {
  std::string question;
  std::string header;
  std::vector<std::string> options;  // at most 10 labels, each at most 90 characters
  bool multi_select = false;
  bool operator==(const Question&) const = default;
};

struct CurrentTool {
  std::string name;
  std::string detail;  // a summary of the tool's input (a file name, a command)
  bool operator==(const CurrentTool&) const = default;
};

struct Stats {
  double h5_pct = 0;
  std::string h5_active = "0m";
  double h24_pct = 0;
  std::string h24_active = "0m";
  double d7_pct = 0;
  std::string d7_active = "0m";
  bool operator==(const Stats&) const = default;
};

struct Battery {
  std::uint8_t percent = 0;  // 0 to 100
  bool charging = false;     // on mains power
  bool operator==(const Battery&) const = default;
};

// One row of the page.
struct Session {
  std::string id;
  std::string kind;  // "claude", "codex" or "opencode"
  std::string title;
  std::string model;
  std::string snippet;
  std::string says;
  std::string prompt;
  std::optional<std::string> nickname;
  std::uint64_t ago_secs = 0;
  bool is_live = false;
  bool is_busy = false;
  bool any_live = false;
  bool any_busy = false;
  std::optional<Question> pending_question;
  std::string task_title;
  std::optional<CurrentTool> current_tool;
  std::string terminal;
  bool awaiting_input = false;
  std::string mode;
  std::vector<std::string> reachable_modes;
  std::string mode_note;
  // What the session waits on in its terminal when a line or an answer typed there now would be refused
  // for it ("permission prompt", "dialog open", ...); "" when none.
  std::string waiting_for;
  std::vector<Session> children;
  bool operator==(const Session&) const = default;
};

struct UiState {
  std::string claude = "inactive";
  std::string codex = "inactive";
  std::string opencode = "inactive";
  std::string pet = "codex";
  Stats stats;
  std::vector<Session> sessions;
  std::optional<Battery> battery;
  bool operator==(const UiState&) const = default;
};

// What a transcript's tail (or an OpenCode session's newest parts) says about its session.
struct TranscriptTail {
  std::string snippet;
  std::string says;
  std::string model;
  std::string prompt;
  std::string task_title;
  std::string mode;
  std::optional<Question> pending_question;
  std::optional<CurrentTool> current_tool;
  std::optional<SystemTime> last_event;
  bool turn_ended = false;
  bool tool_in_flight = false;
  bool operator==(const TranscriptTail&) const = default;
};

// What Claude Code's own registry says a live session is doing, where it says more than the transcript
// can: a tool may run for minutes without a line written, and a prompt may wait on the user at once.
enum class ReportedState { none, busy, waiting };

// The monitor's record of one session or subagent; lives for one tick.
struct SessionInfo {
  std::string id;  // transcript path (Claude Code, Codex) or the OpenCode id
  std::string title;
  std::string snippet;
  std::string says;
  std::string model;
  std::string prompt;
  std::string agent_session_id;
  std::optional<std::string> parent_session_id;
  std::optional<std::string> nickname;
  std::vector<SessionInfo> subagents;  // newest first
  SystemTime modified{};
  std::optional<SystemTime> last_event;
  bool live = false;
  std::optional<Question> pending_question;
  std::string task_title;
  std::optional<CurrentTool> current_tool;
  std::string terminal;
  bool turn_ended = false;
  std::string mode;
  bool tool_in_flight = false;
  AgentKind kind = AgentKind::claude;
  ReportedState reported = ReportedState::none;  // of a live Claude Code session only
  std::string waiting_for;                        // what it waits on in its terminal, as reported; "" when none
};

// One Codex session file with the identity read from its first line; each text is present only when
// the first line carries it as a JSON string.
struct CodexSessionFile {
  std::filesystem::path path;
  std::optional<std::string> cwd;
  std::optional<std::string> id;
  std::optional<std::string> parent_thread_id;
  std::optional<std::string> agent_nickname;
  SystemTime modified{};  // the last-write time the folder listing reports
  bool operator==(const CodexSessionFile&) const = default;
};

// `last_event` when known, else the modification time.
inline SystemTime activity_time(const SessionInfo& s) { return s.last_event.value_or(s.modified); }

// Its activity time lies within the last 30 whole seconds or after `now` (clock skew).
bool active_lately(const SessionInfo& s, SystemTime now);
// Live, and reported busy, or (when nothing is reported) active lately. A session reported waiting for
// the user is not.
bool is_recent(const SessionInfo& s, SystemTime now);
// Whether a recent session's tool is worth showing: always when it was active lately; past that only
// while its tool call waits for its result, as a long tool does for which Claude Code reports the
// session busy. The newest call of a session busy with something else has finished.
bool shows_tool(const SessionInfo& s, SystemTime now);
// The session or one of its subagents is live.
bool any_live(const SessionInfo& s);
// The session or one of its subagents has a tool call in flight.
bool any_tool_in_flight(const SessionInfo& s);

}  // namespace kavel::monitor
