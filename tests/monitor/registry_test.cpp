#include "monitor/registry.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "util/paths.h"

namespace kavel::monitor {
namespace {

using ipc::Tempo;
using kavel::testing::TempFolder;

TEST(ReadSessionRegistry, ReadsJsonFilesOnlyAndLowerCasesIds) {
  TempFolder profile;
  profile.write(".claude/sessions/1.json", R"({"sessionId":"ABCDEF12-aa","status":"idle","cwd":"x"})");
  profile.write(".claude/sessions/2.json", R"({"sessionId":"second","status":"Idle"})");
  profile.write(".claude/sessions/3.JSON", R"({"sessionId":"caps","status":"idle"})");
  profile.write(".claude/sessions/4.json.bak", R"({"sessionId":"bak","status":"idle"})");
  profile.write(".claude/sessions/5.json", R"({"sessionId":"nostatus"})");
  profile.write(".claude/sessions/6.json", R"({"sessionId":7,"status":"idle"})");
  profile.write(".claude/sessions/7.json", "not json");
  const SessionRegistry r = read_session_registry(profile.path());
  EXPECT_EQ(r, (SessionRegistry{{"abcdef12-aa", "idle"}, {"second", "Idle"}}));
  TempFolder empty;
  EXPECT_TRUE(read_session_registry(empty.path()).empty());
}

TEST(RegistrySessionId, LowerCasedStemOfTheRowId) {
  EXPECT_EQ(registry_session_id("/home/a/.claude/projects/p/ABC-Def.jsonl"), "abc-def");
  EXPECT_EQ(registry_session_id("x.tar.gz"), "x.tar");
  EXPECT_EQ(registry_session_id(""), "");
}

TEST(CheckSessionIdle, EveryConditionMustHold) {
  const SessionRegistry r = {{"s", "idle"}, {"t", "Idle"}, {"u", "busy"}};
  struct Case {
    const char* id;
    bool tool;
    std::optional<Tempo> tempo;
    bool idle;
  };
  const Case cases[] = {
      {"s", false, Tempo::Idle, true},     {"s", false, Tempo::Blocked, true}, {"s", false, Tempo::Active, false},
      {"s", false, std::nullopt, false},   {"s", true, Tempo::Idle, false},    {"t", false, Tempo::Idle, false},
      {"u", false, Tempo::Idle, false},    {"missing", false, Tempo::Idle, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_session_idle(c.id, c.tool, r, c.tempo), c.idle) << c.id;
  EXPECT_FALSE(check_session_idle("s", false, SessionRegistry{}, Tempo::Idle));
}

TEST(SessionIsIdle, ReadsTheRegistryAndTheJobStateAfresh) {
  TempFolder profile;
  const std::string row = path_to_utf8(profile / ".claude/projects/p/0a1b2c3d-0000-1111-2222-333344445555.jsonl");
  ipc::DaemonSite site{profile.path(), {}};
  site.timings.job_status = std::chrono::milliseconds(200);
  // No registry, no job: not idle (and no daemon to ask).
  EXPECT_FALSE(session_is_idle(site, row, false));
  profile.write(".claude/sessions/9.json", R"({"sessionId":"0A1B2C3D-0000-1111-2222-333344445555","status":"idle"})");
  profile.write(".claude/jobs/0a1b2c3d/state.json", R"({"tempo":"blocked"})");
  EXPECT_TRUE(session_is_idle(site, row, false));
  EXPECT_FALSE(session_is_idle(site, row, true));
  profile.write(".claude/jobs/0a1b2c3d/state.json", R"({"tempo":"active"})");
  EXPECT_FALSE(session_is_idle(site, row, false));
}

}  // namespace
}  // namespace kavel::monitor
