#include "monitor/proc_index.h"

#include <gtest/gtest.h>

#include "monitor/live_keys.h"
#include "monitor/path_keys.h"

namespace kavel::monitor {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWork = "C:\\work\\app";
const std::string kWorkFolder = project_folder_name(kWork);  // C--work-app

std::string transcript(std::string_view folder, std::string_view stem) {
  return "C:\\Users\\ana\\.claude\\projects\\" + std::string(folder) + "\\" + std::string(stem) + ".jsonl";
}

CodexSessionFile codex_file(std::string path, std::optional<std::string> cwd, int minutes_old) {
  CodexSessionFile f;
  f.path = path;
  f.cwd = std::move(cwd);
  f.modified = SystemTime{} + 1000min - std::chrono::minutes(minutes_old);
  return f;
}

TEST(CollectLiveKeys, OneKeyPerFolderProcessCountedPerKind) {
  ProcScan scan;
  scan.claude_by_path = {{transcript("C--x", "A1"), 10}, {"C:/Users/ana/.codex/sessions/r.jsonl", 11}};
  scan.claude_by_folder = {{kWork, 20}, {"c:/work/app", 21}, {"C:\\other", 22}};
  scan.opencode_by_folder = {{kWork, 30}};
  const LiveKeys keys = collect_live_keys(scan, {});
  const LiveKeys expected = {
      normalize_path(transcript("C--x", "A1")),
      normalize_path("C:/Users/ana/.codex/sessions/r.jsonl"),
      "cwd#C--work-app#0",
      "cwd#c--work-app#0",  // the project folder name keeps letter case, so this is another folder
      "cwd#C--other#0",
      "oc#C--work-app#0",
  };
  EXPECT_EQ(keys, expected);

  scan.claude_by_folder.push_back({kWork, 23});
  EXPECT_TRUE(collect_live_keys(scan, {}).contains("cwd#C--work-app#1"));
}

TEST(CollectLiveKeys, CodexFolderProcessesKeepTheNewestSessionsOfTheirFolderLive) {
  ProcScan scan;
  scan.codex_by_folder = {{kWork, 1}, {"c:/WORK/app/", 2}, {kWork, 3}, {"C:\\elsewhere", 4}};
  std::vector<CodexSessionFile> files = {
      codex_file("/s/old.jsonl", "c:/work/APP", 50),  // letter case and slashes differ: same folder
      codex_file("/s/new.jsonl", kWork, 1),
      codex_file("/s/tie-a.jsonl", kWork, 10),
      codex_file("/s/tie-b.jsonl", kWork, 10),
      codex_file("/s/oldest.jsonl", kWork, 90),
      codex_file("/s/nocwd.jsonl", std::nullopt, 0),
      codex_file("/s/other.jsonl", "C:\\other", 0),
  };
  // Three processes there: the three newest; equal times keep their order.
  EXPECT_EQ(collect_live_keys(scan, files),
            (LiveKeys{normalize_path("/s/new.jsonl"), normalize_path("/s/tie-a.jsonl"), normalize_path("/s/tie-b.jsonl")}));

  files.erase(files.begin() + 1, files.begin() + 5);  // two sessions left in the folder: both
  EXPECT_EQ(collect_live_keys(scan, files), (LiveKeys{normalize_path("/s/old.jsonl")}));

  EXPECT_EQ(collect_codex_sessions_in_folder(files, normalize_path(kWork)).size(), 1u);
}

TEST(CollectLiveKeys, ASessionAProcessNamesTakesNoPlaceOfTheFolderProcesses) {
  ProcScan scan;
  scan.codex_by_folder = {{kWork, 1}};
  std::vector<CodexSessionFile> files = {codex_file("/s/resumed.jsonl", kWork, 1), codex_file("/s/fresh.jsonl", kWork, 5),
                                         codex_file("/s/older.jsonl", kWork, 9)};
  // The newest is another process's, named on its command line: the folder process has the next one.
  scan.codex_by_path = {{"/S/Resumed.jsonl", 2}};
  EXPECT_EQ(collect_live_keys(scan, files), (LiveKeys{normalize_path("/s/resumed.jsonl"), normalize_path("/s/fresh.jsonl")}));
  // So with a Claude Code process naming it (whatever it names).
  scan.codex_by_path.clear();
  scan.claude_by_path = {{"/s/resumed.jsonl", 3}};
  EXPECT_EQ(collect_live_keys(scan, files), (LiveKeys{normalize_path("/s/resumed.jsonl"), normalize_path("/s/fresh.jsonl")}));
}

TEST(LiveKeyGrace, AKeySurvivesExactlyOneMissedScan) {
  LiveKeyGrace grace;
  EXPECT_EQ(apply_live_key_grace(grace, {"a", "b"}), (LiveKeys{"a", "b"}));
  EXPECT_EQ(apply_live_key_grace(grace, {"a"}), (LiveKeys{"a", "b"}));  // b missed once: still live
  EXPECT_EQ(grace.at("b"), 1u);
  EXPECT_EQ(apply_live_key_grace(grace, {"a", "b"}), (LiveKeys{"a", "b"}));  // seen again: count back to 0
  EXPECT_EQ(grace.at("b"), 0u);
  EXPECT_EQ(apply_live_key_grace(grace, {}), (LiveKeys{"a", "b"}));
  EXPECT_EQ(apply_live_key_grace(grace, {"c"}), (LiveKeys{"c"}));  // second miss in a row: gone
  EXPECT_EQ(grace, (LiveKeyGrace{{"c", 0}}));
}

TEST(SplitLiveKeys, FolderKeysCountTheirFolderAndTheRestArePaths) {
  const LiveSets sets = split_live_keys({"cwd#C--a#0", "cwd#C--a#1", "oc#C--a#0", "cwd#C--b", "c:\\x\\t.jsonl"});
  EXPECT_EQ(sets.live_paths, (std::set<std::string>{"c:\\x\\t.jsonl"}));
  EXPECT_EQ(sets.claude_folder_counts, (std::map<std::string, std::size_t>{{"C--a", 2}, {"C--b", 1}}));
  EXPECT_EQ(sets.opencode_folder_counts, (std::map<std::string, std::size_t>{{"C--a", 1}}));
}

ProcScan scan_of_one_folder() {
  ProcScan scan;
  scan.claude_by_path = {{transcript(kWorkFolder, "Named"), 7}};
  scan.codex_by_path = {{"C:/Users/ana/.codex/sessions/R.jsonl", 8}};
  scan.claude_by_folder = {{kWork, 9}, {"C:\\solo", 12}};
  scan.codex_by_folder = {{"C:\\codexonly", 13}};
  scan.opencode_by_folder = {{kWork, 10}};
  scan.name_by_pid = {{7, "Fix login"}, {12, "Solo task"}};
  scan.mode_by_pid = {{12, "plan"}};
  scan.terminal_by_pid = {{7, "Windows Terminal"}, {8, ""}, {9, "Console"}, {10, ""}, {12, "Tabby"}, {13, ""}};
  return scan;
}

TEST(BuildProcessLookup, FillsThePathAndFolderMaps) {
  const ProcIndex index = build_process_lookup(scan_of_one_folder());
  EXPECT_EQ(index.pid_by_path, (std::map<std::string, ProcessId>{
                                   {normalize_path(transcript(kWorkFolder, "Named")), 7},
                                   {normalize_path("C:/Users/ana/.codex/sessions/R.jsonl"), 8}}));
  EXPECT_EQ(index.pids_by_folder,
            (std::map<std::string, std::vector<ProcessId>>{{"C--work-app", {9, 10}}, {"C--solo", {12}}}));
  EXPECT_EQ(index.terminal_by_pid.size(), 6u);
  EXPECT_EQ(index.name_by_pid.at(12), "Solo task");
  EXPECT_EQ(build_process_lookup({}), ProcIndex{});

  ProcScan twice;
  twice.claude_by_path = {{"C:\\a\\.claude\\projects\\p\\x.jsonl", 1}};
  twice.codex_by_path = {{"c:/a/.claude/projects/p/X.jsonl", 2}};
  EXPECT_EQ(build_process_lookup(twice).pid_by_path.begin()->second, 2u);  // the later entry wins
}

// The look-up gave that process, or failed with that message.
void expect_found(const Result<ProcessId>& got, std::optional<ProcessId> pid, const std::string& message,
                  const std::string& id) {
  if (pid) {
    ASSERT_TRUE(got.ok()) << id << ": " << got.message();
    EXPECT_EQ(*got, *pid) << id;
  } else {
    ASSERT_FALSE(got.ok()) << id;
    EXPECT_EQ(got.message(), message) << id;
  }
}

TEST(FindLiveProcess, ByTranscriptElseByTheOnlyProcessOfTheFolder) {
  const ProcIndex index = build_process_lookup(scan_of_one_folder());
  const std::string refusal =
      "2 agents are running in this project directory and none of them names this transcript on its command "
      "line, so this session cannot be matched to one terminal; refusing to guess which one to type into";
  const struct {
    std::string id;
    std::optional<ProcessId> pid;
    std::string message;
  } cases[] = {
      // Named on a command line: found even though two other agents share its folder.
      {transcript(kWorkFolder, "Named"), 7, ""},
      {"c:/users/ana/.claude/projects/c--work-app/named.jsonl", 7, ""},
      {"C:/Users/ana/.codex/sessions/R.jsonl", 8, ""},
      // Not named: the folder decides; ASCII case is ignored.
      {transcript("c--solo", "other"), 12, ""},
      {"opencode#C--solo#ses_1", 12, ""},
      {"opencode#c--SOLO", 12, ""},
      {transcript(kWorkFolder, "Unnamed"), std::nullopt, refusal},
      {"opencode#C--work-app#ses_2", std::nullopt, refusal},
      {transcript("C--nobody", "x"), std::nullopt, "no live process for this session"},
      {"C:\\Users\\ana\\.codex\\sessions\\other.jsonl", std::nullopt, "no live process for this session"},
      {"C:\\Users\\ana\\.claude\\projects", std::nullopt, "no live process for this session"},
  };
  for (const auto& c : cases) expect_found(find_live_process(c.id, index), c.pid, c.message, c.id);

  ProcIndex emptied;
  emptied.pids_by_folder["C--solo"] = {};
  EXPECT_EQ(find_live_process(transcript("C--solo", "x"), emptied).message(), "no live process for this session");
}

// A Codex session that its folder's processes keep live without naming it is found by the same rule that
// makes its row live: the folder's one process, or the refusal when several share the folder.
TEST(FindLiveProcess, ACodexSessionKeptLiveByItsFoldersProcesses) {
  ProcScan scan;
  scan.codex_by_folder = {{kWork, 1}, {"C:\\pair", 2}, {"c:/PAIR/", 3}};
  scan.codex_by_path = {{"/s/named.jsonl", 4}};
  const std::vector<CodexSessionFile> files = {
      codex_file("/s/named.jsonl", kWork, 0),  // the newest, but another process's
      codex_file("/s/current.jsonl", kWork, 2), codex_file("/s/older.jsonl", kWork, 30),
      codex_file("/s/pair-a.jsonl", "C:\\pair", 1), codex_file("/s/pair-b.jsonl", "C:\\pair", 3),
      codex_file("/s/pair-c.jsonl", "C:\\pair", 9)};
  const ProcIndex index = build_process_lookup(scan, files);
  const std::string pair_refusal =
      "2 agents are running in this project directory and none of them names this transcript on its command "
      "line, so this session cannot be matched to one terminal; refusing to guess which one to type into";
  const struct {
    const char* id;
    std::optional<ProcessId> pid;
    std::string message;
  } cases[] = {
      {"/s/named.jsonl", 4, ""},
      {"/S/Current.jsonl", 1, ""},
      {"/s/older.jsonl", std::nullopt, "no live process for this session"},  // not live: no row to act on
      {"/s/pair-a.jsonl", std::nullopt, pair_refusal},
      {"/s/pair-b.jsonl", std::nullopt, pair_refusal},
      {"/s/pair-c.jsonl", std::nullopt, "no live process for this session"},
  };
  const LiveSets live = split_live_keys(collect_live_keys(scan, files));
  for (const auto& c : cases) {
    const Result<ProcessId> got = find_live_process(c.id, index);
    // The lookup and the row agree: a session has a process to act through exactly when it is live.
    EXPECT_EQ(live.live_paths.contains(normalize_path(c.id)), got.ok() || c.message == pair_refusal) << c.id;
    expect_found(got, c.pid, c.message, c.id);
  }
}

SessionInfo session(std::string id, AgentKind kind, bool live) {
  SessionInfo s;
  s.id = std::move(id);
  s.kind = kind;
  s.live = live;
  s.subagents.resize(2);
  return s;
}

TEST(AttachProcessInfo, FillsTerminalAndClaudeOnlyTitleAndMode) {
  const ProcIndex index = build_process_lookup(scan_of_one_folder());
  std::vector<SessionInfo> sessions = {
      session(transcript("C--solo", "s"), AgentKind::claude, true),
      session(transcript(kWorkFolder, "Named"), AgentKind::claude, true),
      session("opencode#C--solo#ses_1", AgentKind::opencode, true),
      session(transcript("C--solo", "t"), AgentKind::claude, false),
      session(transcript(kWorkFolder, "Unnamed"), AgentKind::claude, true),
  };
  sessions[1].task_title = "From the transcript";
  sessions[1].mode = "acceptEdits";
  sessions[3].terminal = "kept";
  attach_process_info(sessions, index);

  EXPECT_EQ(sessions[0].terminal, "Tabby");
  EXPECT_EQ(sessions[0].task_title, "Solo task");
  EXPECT_EQ(sessions[0].mode, "plan");
  // The transcript's own title and mode win over the command line's.
  EXPECT_EQ(sessions[1].terminal, "Windows Terminal");
  EXPECT_EQ(sessions[1].task_title, "From the transcript");
  EXPECT_EQ(sessions[1].mode, "acceptEdits");
  // An OpenCode session matched to the same process takes only its terminal.
  EXPECT_EQ(sessions[2].terminal, "Tabby");
  EXPECT_EQ(sessions[2].task_title, "");
  EXPECT_EQ(sessions[2].mode, "");
  // Not live: no terminal from the process, but title and mode still come; subagents copy what it holds.
  EXPECT_EQ(sessions[3].terminal, "kept");
  EXPECT_EQ(sessions[3].task_title, "Solo task");
  // Unmatched (two agents in the folder): left alone.
  EXPECT_EQ(sessions[4].terminal, "");
  EXPECT_EQ(sessions[4].task_title, "");
  for (const SessionInfo& s : sessions) {
    for (const SessionInfo& child : s.subagents) EXPECT_EQ(child.terminal, s.terminal) << s.id;
  }
}

}  // namespace
}  // namespace kavel::monitor
