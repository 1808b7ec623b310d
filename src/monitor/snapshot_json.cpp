/*
 * Writes the monitor's UiState snapshot as JSON through a single json::Writer. Each serialize_*
 * function emits exactly one object and nests by calling the others: the UI state writes its
 * stats, each session and the battery, and a session writes its question, its current tool, its
 * mode list and, recursively, its children. ui_state_to_json wraps this in a fresh writer and
 * returns the text, while get_state hands back a copy of the shared snapshot.
 */
#include "monitor/snapshot_json.h"

namespace kavel::monitor {
namespace {

// An empty vector still gives "[]", so a key written before this call always has an array value.
void write_texts(json::Writer& out, const std::vector<std::string>& texts) {
  out.begin_array();
  for (const std::string& t : texts) out.value(t);
  out.end_array();
}

// The caller must have written the key already; this writes either the serialized value or null,
// so the key is never left without a value.
template <class T, class F>
void write_optional(json::Writer& out, const std::optional<T>& value, F serialize) {
  if (value) {
    serialize(out, *value);
  } else {
    out.null();
  }
}

}  // namespace

void serialize_question(json::Writer& out, const Question& q) {
  out.begin_object();
  out.field("question", q.question);
  out.field("header", q.header);
  out.key("options");
  write_texts(out, q.options);
  out.field("multiSelect", q.multi_select);
  out.end_object();
}

void serialize_current_tool(json::Writer& out, const CurrentTool& tool) {
  out.begin_object();
  out.field("name", tool.name);
  out.field("detail", tool.detail);
  out.end_object();
}

void serialize_stats(json::Writer& out, const Stats& s) {
  out.begin_object();
  out.field("h5Pct", s.h5_pct);
  out.field("h5Active", s.h5_active);
  out.field("h24Pct", s.h24_pct);
  out.field("h24Active", s.h24_active);
  out.field("d7Pct", s.d7_pct);
  out.field("d7Active", s.d7_active);
  out.end_object();
}

void serialize_battery(json::Writer& out, const Battery& b) {
  out.begin_object();
  // The cast picks the writer's unsigned overload, so the percent goes out as a plain number.
  out.field("percent", static_cast<unsigned>(b.percent));
  out.field("charging", b.charging);
  out.end_object();
}

void serialize_session(json::Writer& out, const Session& s) {
  out.begin_object();
  out.field("id", s.id);
  out.field("kind", s.kind);
  out.field("title", s.title);
  out.field("model", s.model);
  out.field("snippet", s.snippet);
  out.field("says", s.says);
  out.field("prompt", s.prompt);
  out.field("nickname", s.nickname);
  out.field("agoSecs", s.ago_secs);
  out.field("isLive", s.is_live);
  out.field("isBusy", s.is_busy);
  out.field("anyLive", s.any_live);
  out.field("anyBusy", s.any_busy);
  out.key("pendingQuestion");
  write_optional(out, s.pending_question, serialize_question);
  out.field("taskTitle", s.task_title);
  out.key("currentTool");
  write_optional(out, s.current_tool, serialize_current_tool);
  out.field("terminal", s.terminal);
  out.field("awaitingInput", s.awaiting_input);
  out.field("mode", s.mode);
  out.key("reachableModes");
  write_texts(out, s.reachable_modes);
  out.field("modeNote", s.mode_note);
  out.field("waitingFor", s.waiting_for);
  // Children go through this same function, so the JSON nesting follows the session tree to any
  // depth. A row with no children gets an empty array.
  out.key("children").begin_array();
  for (const Session& child : s.children) serialize_session(out, child);
  out.end_array();
  out.end_object();
}

void serialize_ui_state(json::Writer& out, const UiState& state) {
  out.begin_object();
  out.field("claude", state.claude);
  out.field("codex", state.codex);
  out.field("opencode", state.opencode);
  out.field("pet", state.pet);
  out.key("stats");
  serialize_stats(out, state.stats);
  // Sessions are written in the order the vector holds them; nothing is sorted or filtered here.
  out.key("sessions").begin_array();
  for (const Session& s : state.sessions) serialize_session(out, s);
  out.end_array();
  out.key("battery");
  write_optional(out, state.battery, serialize_battery);
  out.end_object();
}

// A new writer for each call, so the text holds exactly one top-level object and nothing left over
// from an earlier snapshot.
std::string ui_state_to_json(const UiState& state) {
  json::Writer out;
  serialize_ui_state(out, state);
  return out.take();
}

// Returns by value, so the caller works on its own copy while the shared snapshot goes on being
// replaced.
UiState get_state(const Guarded<UiState>& shared) { return shared.copy(); }

}  // namespace kavel::monitor
