// Discovery over a profile the real agents wrote: Claude Code's transcripts (an interactive session and
// a daemon job with its name) and opencode's own database, read while opencode keeps it open.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ipc/daemon_files.h"
#include "monitor/discovery.h"
#include "monitor/opencode.h"
#include "monitor/path_keys.h"
#include "peers/peer_scenario.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

using kavel::testing::PeerScenario;
using std::chrono::seconds;

// Runs `find` until it gives a session or `limit` passes: the agents write their files a little after
// their screens show the reply.
template <class F>
std::optional<SessionInfo> eventually(F find, seconds limit = seconds(180)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (auto found = find()) return found;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::optional<SessionInfo> find_by_path(const std::vector<SessionInfo>& sessions, const std::string& path) {
  for (const SessionInfo& s : sessions) {
    if (normalize_path(s.id) == normalize_path(path)) return s;
  }
  return std::nullopt;
}

TEST(RealAgents, ClaudeCodeSessionsAreFoundFromTheTranscriptsTheyWrite) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  ASSERT_FALSE(peers.reply({{"text", "Background work done"}}).is_null());
  const auto job = peers.bg({"--name", "peer-beta", "--prompt", "Do the background work"});
  ASSERT_FALSE(job.is_null());
  const auto claude = peers.claude({"--name", "peer-alpha"});
  ASSERT_FALSE(claude.is_null());
  ASSERT_FALSE(peers.reply({{"text", "Scripted answer one."}}).is_null());
  ASSERT_TRUE(peers.type(claude["session"], "Tell me something"));
  peers.wait_screen(claude["session"], "Scripted answer one.");

  // The interactive process names no transcript: it is known by its folder. The job's worker is named.
  LiveSets live;
  const std::string cwd = claude["cwd"];
  live.claude_folder_counts = {{project_folder_name(cwd), 1}};
  live.live_paths = {normalize_path(job["transcript"].get<std::string>())};
  DiscoveryEnv env;
  env.profile = peers.home();
  env.job_name = [&](std::string_view path) { return ipc::daemon_job_name(env.profile, path); };

  const std::string transcript = claude["transcript"];
  const auto found = eventually([&]() -> std::optional<SessionInfo> {
    auto s = find_by_path(discover_sessions(live, {}, env), transcript);
    return s && s->says == "Scripted answer one." ? s : std::nullopt;
  });
  ASSERT_TRUE(found) << "the interactive session never showed its answer";
  EXPECT_EQ(found->kind, AgentKind::claude);
  EXPECT_TRUE(found->live);
  EXPECT_EQ(found->title, project_title(project_folder_name(cwd)));
  // The prompt itself is not asserted: this Claude Code writes some 150 KB of snapshots after it in the
  // first turn alone, past the part of the file that is read.
  EXPECT_EQ(found->task_title, "peer-alpha");
  EXPECT_TRUE(found->turn_ended);
  EXPECT_TRUE(found->last_event.has_value());
  EXPECT_FALSE(found->model.empty());
  EXPECT_EQ(found->nickname, std::nullopt);

  const auto background = eventually([&] { return find_by_path(discover_sessions(live, {}, env), job["transcript"]); });
  ASSERT_TRUE(background) << "the daemon job's session was not found";
  EXPECT_TRUE(background->live);
  EXPECT_EQ(background->nickname, "peer-beta");
}

TEST(RealAgents, OpenCodeSessionsAreReadFromItsOwnDatabase) {
  PeerScenario peers({"--folder", "project"});
  KAVEL_REQUIRE_PEERS(peers);
  const auto opencode = peers.opencode({"--cwd", "project"});
  ASSERT_FALSE(opencode.is_null());
  // A turn that runs one shell command, then answers.
  const nlohmann::json turn = nlohmann::json::array(
      {{{"tool", {{"name", "bash"}, {"input", {{"command", "echo hi"}, {"description", "Print hi"}}}}}},
       {{"text", "Opencode scripted reply."}}});
  ASSERT_FALSE(peers.reply(turn).is_null());
  ASSERT_TRUE(peers.type(opencode["session"], "Hello from the peer test"));
  peers.wait_screen(opencode["session"], "Opencode scripted reply.");

  const std::string cwd = opencode["cwd"];
  const OpenCodeFolderCounts counts = {{project_folder_name(cwd), 1}};
  const auto found = eventually([&]() -> std::optional<SessionInfo> {
    auto db = open_opencode_db(peers.home());
    if (!db) return std::nullopt;
    for (SessionInfo& s : read_opencode_db(*db, counts).value_or(std::vector<SessionInfo>{})) {
      if (s.says == "Opencode scripted reply.") return s;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(found) << "no session with the reply in the real database";
  EXPECT_EQ(found->kind, AgentKind::opencode);
  EXPECT_EQ(found->id, "opencode#" + project_folder_name(cwd) + "#" + found->agent_session_id);
  EXPECT_TRUE(text::starts_with(found->agent_session_id, "ses"));
  EXPECT_EQ(found->title, "project");
  EXPECT_TRUE(found->live);
  EXPECT_EQ(found->prompt, "Hello from the peer test");
  EXPECT_EQ(found->snippet, "Opencode scripted reply.");
  EXPECT_TRUE(found->turn_ended);
  EXPECT_TRUE(found->last_event.has_value());
  EXPECT_FALSE(found->model.empty());
  EXPECT_EQ(found->current_tool, (CurrentTool{"bash", "echo hi"}));
  EXPECT_FALSE(found->tool_in_flight);
  EXPECT_TRUE(found->nickname.has_value());
  EXPECT_EQ(found->parent_session_id, std::nullopt);

  // The same session through the whole discovery, as the refresh loop runs it.
  LiveSets live;
  live.opencode_folder_counts = counts;
  DiscoveryEnv env;
  env.profile = peers.home();
  const auto all = discover_sessions(live, {}, env);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, found->id);
}

}  // namespace
}  // namespace kavel::monitor
