#pragma once
// The snapshot's JSON form, which the page reads by key: compact, every key always present and in
// field order, absent optional values written as null. The "state" event and the get_state reply
// carry the same text.

#include <string>

#include "monitor/records.h"
#include "util/guarded.h"
#include "util/json.h"

namespace kavel::monitor {

void serialize_ui_state(json::Writer& out, const UiState& state);
void serialize_session(json::Writer& out, const Session& session);
void serialize_question(json::Writer& out, const Question& question);
void serialize_current_tool(json::Writer& out, const CurrentTool& tool);
void serialize_stats(json::Writer& out, const Stats& stats);
void serialize_battery(json::Writer& out, const Battery& battery);

std::string ui_state_to_json(const UiState& state);

// The last published snapshot (the initial one before the first refresh); never waits for a refresh.
UiState get_state(const Guarded<UiState>& shared);

}  // namespace kavel::monitor
