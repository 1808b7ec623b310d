// The process scan over the machine's real process table while the real Claude Code and opencode run,
// and the sessions discovery finds from what the scan made live: a session that names no transcript on
// its command line is known only by its working folder, so the folder must come out right.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/scan_dump.h"
#include "monitor/codex_sessions.h"
#include "monitor/discovery.h"
#include "monitor/live_keys.h"
#include "monitor/path_keys.h"
#include "monitor/proc_index.h"
#include "monitor/proc_scan.h"
#include "peers/peer_scenario.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using kavel::testing::PeerScenario;
using std::chrono::seconds;

// Runs `find` until it gives a value or `limit` passes: the agents write their files a little after
// their screens show a reply.
template <class F>
auto eventually(F find, seconds limit = seconds(180)) -> decltype(find()) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (auto found = find()) return found;
    if (std::chrono::steady_clock::now() >= end) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::vector<ProcEntry> entries_of(const std::vector<ProcEntry>& list, ProcessId pid) {
  std::vector<ProcEntry> found;
  std::copy_if(list.begin(), list.end(), std::back_inserter(found), [&](const ProcEntry& e) { return e.pid == pid; });
  return found;
}

template <class Map>
std::optional<std::string> value_of(const Map& map, ProcessId pid) {
  const auto it = map.find(pid);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// One tick's way from the scan to the sessions: its liveness keys, split by kind, then discovery.
std::vector<SessionInfo> discover_from(const ProcScan& scan, const fs::path& profile) {
  DiscoveryEnv env;
  env.profile = profile;
  return discover_sessions(split_live_keys(collect_live_keys(scan, {})), {}, env);
}

const SessionInfo* find_session(const std::vector<SessionInfo>& sessions, auto pred) {
  const auto it = std::find_if(sessions.begin(), sessions.end(), pred);
  return it == sessions.end() ? nullptr : &*it;
}

TEST(RealScan, TheScanFindsEachAgentByItsFolderWithItsNameAndModeAndDiscoveryItsSession) {
  PeerScenario peers({"--folder", "second", "--folder", "project"});
  KAVEL_REQUIRE_PEERS(peers);
  const auto named = peers.claude({"--name", "Fix login", "--mode", "plan"});
  ASSERT_FALSE(named.is_null());
  const auto plain = peers.claude({"--cwd", "second", "--mode", "acceptEdits"});
  ASSERT_FALSE(plain.is_null());
  const auto opencode = peers.opencode({"--cwd", "project"});
  ASSERT_FALSE(opencode.is_null());
  const ProcessId named_pid = named["pid"];
  const ProcessId plain_pid = plain["pid"];
  const ProcessId opencode_pid = opencode["pid"];

  platform::ProcessTable table;
  const ProcScan scan = scan_processes(table);

  // Neither names a transcript on its command line: each is known by the folder it works in, exactly
  // once, with what it was started with.
  const std::string named_cwd = fs::canonical(named["cwd"].get<std::string>()).string();
  EXPECT_EQ(entries_of(scan.claude_by_folder, named_pid), (std::vector{ProcEntry{named_cwd, named_pid}}));
  EXPECT_TRUE(entries_of(scan.claude_by_path, named_pid).empty());
  EXPECT_EQ(value_of(scan.name_by_pid, named_pid), "Fix login");
  EXPECT_EQ(value_of(scan.mode_by_pid, named_pid), "plan");
  EXPECT_EQ(value_of(scan.terminal_by_pid, named_pid), "");  // tmux is no terminal window

  const std::string plain_cwd = fs::canonical(plain["cwd"].get<std::string>()).string();
  EXPECT_EQ(entries_of(scan.claude_by_folder, plain_pid), (std::vector{ProcEntry{plain_cwd, plain_pid}}));
  EXPECT_EQ(value_of(scan.name_by_pid, plain_pid), std::nullopt);
  EXPECT_EQ(value_of(scan.mode_by_pid, plain_pid), "acceptEdits");

  const std::string opencode_cwd = fs::canonical(opencode["cwd"].get<std::string>()).string();
  EXPECT_EQ(entries_of(scan.opencode_by_folder, opencode_pid), (std::vector{ProcEntry{opencode_cwd, opencode_pid}}));
  EXPECT_EQ(value_of(scan.terminal_by_pid, opencode_pid), "");
  // No helper process of either agent is taken for a second session in the same folder.
  const auto in_folder = [](const std::vector<ProcEntry>& list, const std::string& folder) {
    return std::count_if(list.begin(), list.end(), [&](const ProcEntry& e) { return e.path == folder; });
  };
  EXPECT_EQ(in_folder(scan.claude_by_folder, named_cwd), 1);
  EXPECT_EQ(in_folder(scan.opencode_by_folder, opencode_cwd), 1);

  // Before its first prompt a session has no transcript, so there is nothing to show for it.
  EXPECT_TRUE(discover_from(scan, peers.home()).empty());

  // A turn in each; then the transcript and the database they really wrote.
  ASSERT_FALSE(peers.reply({{"text", "Named session answer."}}).is_null());
  ASSERT_TRUE(peers.type(named["session"], "Look at the login form"));
  peers.wait_screen(named["session"], "Named session answer.");
  ASSERT_FALSE(peers.reply({{"text", "Opencode session answer."}}).is_null());
  ASSERT_TRUE(peers.type(opencode["session"], "Look at the project"));
  peers.wait_screen(opencode["session"], "Opencode session answer.");

  const std::string transcript = named["transcript"];
  std::vector<SessionInfo> sessions;
  const auto before = Clock::now();
  const bool settled = eventually([&] {
    sessions = discover_from(scan_processes(table), peers.home());
    const auto* claude = find_session(sessions, [&](const SessionInfo& s) { return s.id == transcript; });
    const auto* oc = find_session(sessions, [](const SessionInfo& s) { return s.kind == AgentKind::opencode; });
    return claude && claude->says == "Named session answer." && oc && oc->says == "Opencode session answer.";
  });
  ASSERT_TRUE(settled) << "the sessions never showed their answers; " << sessions.size() << " found";
  // The second Claude Code session has had no prompt: still no transcript, so just the two.
  EXPECT_EQ(sessions.size(), 2u);

  const SessionInfo& claude = *find_session(sessions, [&](const SessionInfo& s) { return s.id == transcript; });
  EXPECT_EQ(claude.kind, AgentKind::claude);
  EXPECT_TRUE(claude.live);
  EXPECT_EQ(claude.title, "work");
  EXPECT_EQ(claude.task_title, "Fix login");  // Claude Code writes --name as the session's own title
  EXPECT_EQ(claude.mode, "plan");
  EXPECT_TRUE(claude.turn_ended);
  EXPECT_FALSE(claude.tool_in_flight);
  EXPECT_EQ(claude.pending_question, std::nullopt);
  // The model it asked for, without the maker's prefix.
  std::string model;
  for (const auto& request : peers.requests()) {
    if (request["kind"] == "turn" && request["sessionId"] == named["sessionId"]) model = request["model"];
  }
  ASSERT_FALSE(model.empty()) << "the model server saw no turn of the session";
  EXPECT_EQ(claude.model, text::replace_all(model, "claude-", ""));
  EXPECT_EQ(claude.nickname, std::nullopt);  // not a daemon job
  EXPECT_TRUE(claude.agent_session_id.empty());
  EXPECT_TRUE(claude.subagents.empty());
  ASSERT_TRUE(claude.last_event.has_value());
  EXPECT_LE(*claude.last_event, Clock::now());
  EXPECT_GE(*claude.last_event, before - seconds(120));
  // The listing's time of the transcript, which was last written during the turn.
  EXPECT_GE(claude.modified, *claude.last_event - seconds(1));
  EXPECT_LE(claude.modified, Clock::now());

  const SessionInfo& oc = *find_session(sessions, [](const SessionInfo& s) { return s.kind == AgentKind::opencode; });
  EXPECT_TRUE(oc.live);
  EXPECT_EQ(oc.id, "opencode#" + project_folder_name(opencode_cwd) + "#" + oc.agent_session_id);
  EXPECT_EQ(oc.title, "project");
  EXPECT_EQ(oc.prompt, "Look at the project");

  // The index ties each session back to the process that serves it: the one agent in its folder.
  const ProcIndex index = build_process_lookup(scan_processes(table));
  const auto claude_pid = find_live_process(claude.id, index);
  ASSERT_TRUE(claude_pid.ok()) << claude_pid.error().message;
  EXPECT_EQ(claude_pid.value(), named_pid);
  const auto oc_pid = find_live_process(oc.id, index);
  ASSERT_TRUE(oc_pid.ok()) << oc_pid.error().message;
  EXPECT_EQ(oc_pid.value(), opencode_pid);
}

TEST(RealScan, ASubagentOfTheRealClaudeIsNestedUnderItsSession) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  // In its default mode this Claude Code would first ask to check the tool call with a server of its maker.
  const auto claude = peers.claude({"--name", "Delegate", "--mode", "acceptEdits"});
  ASSERT_FALSE(claude.is_null());
  // The session and its subagent ask in an order of their own choosing, so every turn gets the same text.
  const nlohmann::json agent = {{"tool",
                                 {{"name", "Agent"},
                                  {"input",
                                   {{"description", "Look around"},
                                    {"prompt", "List the files in the folder"},
                                    {"subagent_type", "general-purpose"}}}}}};
  // Both next turns are held at the model server, so the subagent is caught waiting on its first answer.
  const nlohmann::json held = {{"text", "Step done."}, {"hold", true}};
  ASSERT_FALSE(peers.reply({agent, held, held}).is_null());
  ASSERT_TRUE(peers.type(claude["session"], "Use a subagent"));

  const std::string transcript = claude["transcript"];
  platform::ProcessTable table;
  std::vector<SessionInfo> sessions;
  const SessionInfo* session = nullptr;
  // Meanwhile the newest entries of the subagent's transcript are the request Claude Code sent for it,
  // with Claude Code's own instructions as its text: the subagent's snippet is still its prompt.
  const bool asking = eventually([&] {
    sessions = discover_from(scan_processes(table), peers.home());
    session = find_session(sessions, [&](const SessionInfo& s) { return s.id == transcript; });
    if (!session || session->subagents.empty()) return false;
    std::ifstream sub_file(path_from_utf8(session->subagents[0].id));
    const std::string lines((std::istreambuf_iterator<char>(sub_file)), std::istreambuf_iterator<char>());
    const std::size_t request = lines.rfind("\"type\":\"api-request-blob\"");
    return request != std::string::npos && request > lines.find("List the files in the folder");
  });
  ASSERT_TRUE(asking) << "the subagent's request never stood in its transcript";
  sessions = discover_from(scan_processes(table), peers.home());
  session = find_session(sessions, [&](const SessionInfo& s) { return s.id == transcript; });
  ASSERT_TRUE(session && !session->subagents.empty());
  EXPECT_EQ(session->subagents[0].snippet, "List the files in the folder");
  EXPECT_EQ(session->subagents[0].says, "");
  // The session's own next turn asks at the same time; both go once both are held.
  ASSERT_FALSE(peers.wait_requests(2, {"--kind", "turn", "--state", "held"}).is_null());
  ASSERT_FALSE(peers.release().is_null());
  peers.wait_screen(claude["session"], "Step done.");

  const bool found = eventually([&] {
    sessions = discover_from(scan_processes(table), peers.home());
    session = find_session(sessions, [&](const SessionInfo& s) { return s.id == transcript; });
    // The session's own lines, which carry its mode, may reach its transcript after the subagent's.
    return session && !session->subagents.empty() && session->subagents[0].says == "Step done." &&
           !session->mode.empty();
  });
  ASSERT_TRUE(found) << "no finished subagent under the session, or no mode for it; " << sessions.size()
                     << " sessions";
  EXPECT_EQ(sessions.size(), 1u);  // the subagent's transcript is no session of its own
  ASSERT_EQ(session->subagents.size(), 1u);
  const SessionInfo& sub = session->subagents[0];
  // Its transcript lies in the folder named after the session's, beside the session's transcript.
  const fs::path sub_path = path_from_utf8(sub.id);
  EXPECT_EQ(sub_path.extension(), ".jsonl");
  EXPECT_EQ(sub_path.parent_path(), fs::path(transcript).replace_extension() / "subagents");
  EXPECT_EQ(sub.kind, AgentKind::claude);
  EXPECT_EQ(sub.title, "subagent");
  EXPECT_EQ(sub.prompt, "List the files in the folder");
  EXPECT_EQ(sub.nickname, "List the files in the folder");
  EXPECT_TRUE(sub.live);  // as its session is
  EXPECT_FALSE(sub.turn_ended);
  EXPECT_TRUE(sub.subagents.empty());
  EXPECT_TRUE(session->live);
  EXPECT_EQ(session->task_title, "Delegate");
  EXPECT_EQ(session->mode, "acceptEdits");
}

// The dump's lines that begin with `prefix` and hold `part`.
std::vector<std::string> dump_lines(const fs::path& profile, std::string_view prefix, std::string_view part) {
  std::ostringstream out;
  startup::write_scan_dump(out, startup::machine_scan_dump_env(profile));
  std::vector<std::string> found;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    if (text::starts_with(line, prefix) && line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The real Codex is a launcher, its native program, and that program's app-server daemon, all in the
// session's folder; the daemon outlives the session. One interactive Codex beside a finished `codex exec`
// is one process and one live session; once it has ended, what it left behind keeps nothing live.
TEST(RealScan, OneRealCodexCountsOnceAndItsLeftoverDaemonKeepsNothingLive) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  if (!fs::exists(kavel::testing::peers_folder() / "node_modules" / ".bin" / "codex")) {
    GTEST_SKIP() << "Codex is not installed in tests/peers/node_modules (run scripts/setup)";
  }
  const std::string work = fs::canonical(peers.work()).string();
  ASSERT_FALSE(peers.reply({{"text", "Ran once."}}).is_null());
  const auto exec = peers.command("codex-exec", {"--prompt", "Run once"});
  ASSERT_FALSE(exec.is_null());
  ASSERT_TRUE(exec["rollout"].is_string()) << exec.dump();
  const std::string exec_rollout = exec["rollout"];

  const auto codex = peers.command("codex");
  ASSERT_FALSE(codex.is_null());
  ASSERT_FALSE(peers.reply({{"text", "Interactive answer."}}).is_null());
  ASSERT_TRUE(peers.type(codex["session"], "Look at the code"));
  peers.wait_screen(codex["session"], "Interactive answer.", 120);

  // Its daemon starts with its first turn; then the whole run is there.
  platform::ProcessTable table;
  const auto daemon_in_work = [&] {
    std::vector<ProcessId> found;
    for (const platform::ProcessRecord& p : table.processes()) {
      const bool app_server = std::find(p.arguments.begin(), p.arguments.end(), "app-server") != p.arguments.end();
      if (app_server && platform::read_working_folder(p.pid) == work) found.push_back(p.pid);
    }
    return found;
  };
  std::string interactive_rollout;
  ProcScan scan;
  const bool running = eventually([&] {
    scan = scan_processes(table);
    const auto rollouts = peers.command("codex-rollouts");
    if (rollouts.size() != 2 || daemon_in_work().empty()) return false;
    interactive_rollout = rollouts[0] == exec_rollout ? rollouts[1] : rollouts[0];
    return true;
  }, seconds(120));
  ASSERT_TRUE(running) << "no second rollout and daemon of the interactive Codex";

  const auto in_work = [&](const std::vector<ProcEntry>& list) {
    return std::count_if(list.begin(), list.end(), [&](const ProcEntry& e) { return e.path == work; });
  };
  EXPECT_EQ(in_work(scan.codex_by_folder), 1) << "one Codex run is one process";
  EXPECT_TRUE(scan.codex_by_path.empty());
  std::vector<CodexSessionFile> files = read_codex_sessions(peers.home(), Clock::now(), collect_codex_wanted(scan));
  LiveSets live = split_live_keys(collect_live_keys(scan, files));
  EXPECT_TRUE(live.live_paths.contains(normalize_path(interactive_rollout)));
  EXPECT_FALSE(live.live_paths.contains(normalize_path(exec_rollout))) << "the finished exec is not live";
  EXPECT_EQ(dump_lines(peers.home(), "Codex: ", "cwd=" + work).size(), 1u);
  EXPECT_EQ(dump_lines(peers.home(), "Codex [", "live=true").size(), 1u);

  // Closing its terminal ends the session; the daemon stays behind.
  ASSERT_FALSE(peers.command("end", {codex["session"]}).is_null());
  const bool ended = eventually([&] {
    scan = scan_processes(table);
    return in_work(scan.codex_by_folder) == 0;
  }, seconds(180));
  ASSERT_TRUE(ended) << "the interactive Codex did not end";
  EXPECT_FALSE(daemon_in_work().empty()) << "this Codex leaves its app-server daemon running";
  files = read_codex_sessions(peers.home(), Clock::now(), collect_codex_wanted(scan));
  live = split_live_keys(collect_live_keys(scan, files));
  EXPECT_FALSE(live.live_paths.contains(normalize_path(interactive_rollout)));
  EXPECT_FALSE(live.live_paths.contains(normalize_path(exec_rollout)));
  DiscoveryEnv env;
  env.profile = peers.home();
  for (const SessionInfo& s : discover_sessions(live, files, env)) {
    EXPECT_FALSE(any_live(s)) << s.id << " is live after its Codex ended";
  }
  EXPECT_TRUE(dump_lines(peers.home(), "Codex: ", "cwd=" + work).empty());
  EXPECT_TRUE(dump_lines(peers.home(), "Codex [", "live=true").empty());
}

}  // namespace
}  // namespace kavel::monitor
