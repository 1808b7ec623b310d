/*
 * Pins the exact JSON text of the UI snapshot and the locking around it. ui_state_to_json and
 * serialize_session emit keys in a fixed order, keep every key even when its value is empty, and
 * write absent optionals as null. Guarded<UiState> holds the shared snapshot, which get_state
 * copies out while another thread replaces it.
 */
#include "monitor/snapshot_json.h"

#include <gtest/gtest.h>

#include <thread>

namespace kavel::monitor {
namespace {

// A default UiState: every agent inactive, pet codex, zero stats written with one decimal place,
// and no battery.
constexpr std::string_view kInitial =
    R"({"claude":"inactive","codex":"inactive","opencode":"inactive","pet":"codex",)"
    R"("stats":{"h5Pct":0.0,"h5Active":"0m","h24Pct":0.0,"h24Active":"0m","d7Pct":0.0,"d7Active":"0m"},)"
    R"("sessions":[],"battery":null})";

// A default Session: every key is present, strings are empty, optionals are null and lists are
// empty.
constexpr std::string_view kBareSession =
    R"({"id":"","kind":"","title":"","model":"","snippet":"","says":"","prompt":"","nickname":null,"agoSecs":0,)"
    R"("isLive":false,"isBusy":false,"anyLive":false,"anyBusy":false,"pendingQuestion":null,"taskTitle":"",)"
    R"("currentTool":null,"terminal":"","awaitingInput":false,"mode":"","reachableModes":[],"modeNote":"",)"
    R"("waitingFor":"","children":[]})";

TEST(UiStateToJson, InitialSnapshot) { EXPECT_EQ(ui_state_to_json(UiState{}), kInitial); }

TEST(UiStateToJson, AbsentOptionalsAreNullAndKeysStay) {
  json::Writer out;
  serialize_session(out, Session{});
  EXPECT_EQ(out.str(), kBareSession);
}

TEST(UiStateToJson, FullSnapshotInFieldOrder) {
  Session child;
  child.id = "child";
  child.kind = "claude";

  Session s;
  s.id = "C:\\Users\\Ana\\.claude\\projects\\x\\a.jsonl";
  s.kind = "claude";
  s.title = "Say \"hi\"\n\x01";
  s.model = "opus-4-1";
  s.snippet = "caf\xC3\xA9";
  s.nickname = "scout";
  // The largest unsigned 64-bit value checks that agoSecs is written as an exact integer.
  s.ago_secs = 18'446'744'073'709'551'615u;
  s.is_live = true;
  s.any_busy = true;
  s.pending_question = Question{"Which?", "Pick", {"A", "B"}, true};
  s.current_tool = CurrentTool{"Bash", "make"};
  s.awaiting_input = true;
  s.mode = "plan";
  s.reachable_modes = {"default", "auto"};
  s.waiting_for = "dialog open";
  s.children = {child};

  UiState state;
  state.claude = "running";
  state.pet = "fireball";
  state.stats.h5_pct = 37;
  state.stats.h24_pct = 12.5;
  state.stats.d7_pct = 100;
  state.stats.d7_active = "3h 5m";
  state.battery = Battery{87, true};
  state.sessions = {s};

  std::string child_json(kBareSession);
  // 7 and 9 are the lengths of the empty id and kind pairs being replaced in the child's bare
  // text.
  child_json.replace(child_json.find(R"("id":"")"), 7, R"("id":"child")");
  child_json.replace(child_json.find(R"("kind":"")"), 9, R"("kind":"claude")");
  const std::string expected =
      R"({"claude":"running","codex":"inactive","opencode":"inactive","pet":"fireball",)"
      R"("stats":{"h5Pct":37.0,"h5Active":"0m","h24Pct":12.5,"h24Active":"0m","d7Pct":100.0,"d7Active":"3h 5m"},)"
      R"("sessions":[{"id":"C:\\Users\\Ana\\.claude\\projects\\x\\a.jsonl","kind":"claude",)"
      R"("title":"Say \"hi\"\n\u0001","model":"opus-4-1","snippet":"caf)" "\xC3\xA9" R"(","says":"","prompt":"",)"
      R"("nickname":"scout","agoSecs":18446744073709551615,"isLive":true,"isBusy":false,"anyLive":false,)"
      R"("anyBusy":true,"pendingQuestion":{"question":"Which?","header":"Pick","options":["A","B"],)"
      R"("multiSelect":true},"taskTitle":"","currentTool":{"name":"Bash","detail":"make"},"terminal":"",)"
      R"("awaitingInput":true,"mode":"plan","reachableModes":["default","auto"],"modeNote":"",)"
      R"("waitingFor":"dialog open","children":[)" + child_json + R"(]}],"battery":{"percent":87,"charging":true}})";
  const std::string got = ui_state_to_json(state);
  EXPECT_EQ(got, expected);
  // The output must also parse back as JSON.
  EXPECT_TRUE(json::parse(got));
}

TEST(GetState, CopyOutOfTheSharedSnapshot) {
  Guarded<UiState> shared;
  EXPECT_EQ(ui_state_to_json(get_state(shared)), kInitial);  // before the first refresh

  UiState fresh;
  fresh.pet = "rocky";
  const UiState before = get_state(shared);
  // swap installs the new snapshot and returns the one it replaced.
  const UiState old = shared.swap(fresh);
  EXPECT_EQ(old.pet, "codex");
  EXPECT_EQ(before.pet, "codex");  // a copy taken earlier is not changed by the swap
  EXPECT_EQ(get_state(shared).pet, "rocky");
  EXPECT_EQ(shared.read([](const UiState& s) { return s.pet; }), "rocky");
}

TEST(GetState, ReadersSeeWholeSnapshotsWhileTheyAreReplaced) {
  Guarded<UiState> shared;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      UiState s;
      s.pet = std::to_string(i);
      s.claude = s.pet;
      shared.replace(std::move(s));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const UiState s = get_state(shared);
    // Each copy must be one whole snapshot: either the untouched default or one whose claude and
    // pet were set together. A torn read would leave them different.
    ASSERT_TRUE(s.claude == s.pet || (s.claude == "inactive" && s.pet == "codex"));
  }
  writer.join();
}

}  // namespace
}  // namespace kavel::monitor
