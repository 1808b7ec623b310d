/*
 * Checks how the monitor reads the per-process session files under a profile's .claude/sessions
 * folder and how it uses them. read_registry yields by_pid, the files keyed by their writing
 * process, and statuses, which maps lowercased session ids to their status.
 * keep_files_of_running_processes then uses written_by_process to drop files whose process is gone
 * or whose recorded start does not match. claim_registry_sessions moves folder-only processes onto
 * transcript paths, and terminal_wait and attach_reported_states turn file fields into row state.
 * check_session_idle and session_is_idle combine a status with a job tempo, and each case builds a
 * TempFolder profile or a hand-made ProcScan and RegistryRead.
 */
#include "monitor/registry.h"

#include <gtest/gtest.h>

#include "monitor/path_keys.h"
#include "support/temp_folder.h"
#include "util/paths.h"

namespace kavel::monitor {
namespace {

using ipc::Tempo;
using kavel::testing::TempFolder;

// Only names ending in exactly .json count, so 3.JSON and 4.json.bak are skipped. A file also
// needs a string sessionId and a string status, which rules out 5, 6 and the unparsable 7. The id
// is lowercased, so ABCDEF12-aa becomes abcdef12-aa, but the status keeps its case, so Idle stays
// Idle; extra keys such as cwd are ignored.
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
  // A profile with no sessions folder at all gives an empty map rather than an error.
  TempFolder empty;
  EXPECT_TRUE(read_session_registry(empty.path()).empty());
}

// by_pid takes only files whose pid is a JSON number: the string pid of 44 and the value
// 4294967296, which exceeds 32 bits, keep those files out of by_pid. Their statuses still count,
// like that of 43, which has no pid at all. File 42 has no status, so it is in by_pid with nullopt
// but absent from statuses, and 46 has no sessionId and lands nowhere.
TEST(ReadRegistry, EachProcessFileNamesItsSessionEvenBeforeItsFirstTurn) {
  TempFolder profile;
  profile.write(".claude/sessions/41.json", R"({"pid":41,"sessionId":"AAAA-1","status":"busy","cwd":"/w"})");
  profile.write(".claude/sessions/42.json", R"({"pid":42,"sessionId":"bbbb-2"})");
  profile.write(".claude/sessions/43.json", R"({"sessionId":"no-pid","status":"idle"})");
  profile.write(".claude/sessions/44.json", R"({"pid":"44","sessionId":"text-pid","status":"idle"})");
  profile.write(".claude/sessions/45.json", R"({"pid":4294967296,"sessionId":"too-big","status":"idle"})");
  profile.write(".claude/sessions/46.json", R"({"pid":46,"status":"idle"})");
  const RegistryRead r = read_registry(profile.path());
  // by_pid keeps the id as written (AAAA-1), while statuses holds it lowercased.
  EXPECT_EQ(r.by_pid, (std::map<ProcessId, RegistrySession>{{41, {"AAAA-1", "busy"}}, {42, {"bbbb-2", std::nullopt}}}));
  EXPECT_EQ(r.statuses, (SessionRegistry{{"aaaa-1", "busy"}, {"no-pid", "idle"}, {"text-pid", "idle"},
                                         {"too-big", "idle"}}));
  // read_session_registry returns exactly the statuses half of read_registry over the same folder.
  EXPECT_EQ(read_session_registry(profile.path()), r.statuses);
}

// A file as Claude Code writes it on Linux: its process start as a string of digits, its session's start in
// milliseconds.
TEST(ReadRegistry, ReadsTheStartsTheWritingProcessRecorded) {
  // procStart is accepted either as a string of decimal digits or as a JSON number. A string that
  // is not all digits, including -1, gives nullopt. startedAt must be a number, so the string x
  // gives nullopt too.
  TempFolder profile;
  profile.write(".claude/sessions/51.json",
                R"({"pid":51,"sessionId":"s51","startedAt":1797493484642,"procStart":"34782","status":"idle"})");
  profile.write(".claude/sessions/52.json", R"({"pid":52,"sessionId":"s52","procStart":34783})");
  profile.write(".claude/sessions/53.json", R"({"pid":53,"sessionId":"s53","procStart":"Thu Dec 17","startedAt":"x"})");
  profile.write(".claude/sessions/54.json", R"({"pid":54,"sessionId":"s54","procStart":"-1"})");
  const RegistryRead r = read_registry(profile.path());
  EXPECT_EQ(r.by_pid.at(51).proc_start, 34782u);
  // startedAt comes back unchanged, as a signed 64-bit millisecond count.
  EXPECT_EQ(r.by_pid.at(51).started_at_ms, 1797493484642);
  EXPECT_EQ(r.by_pid.at(52).proc_start, 34783u);
  EXPECT_EQ(r.by_pid.at(53).proc_start, std::nullopt);
  EXPECT_EQ(r.by_pid.at(53).started_at_ms, std::nullopt);
  EXPECT_EQ(r.by_pid.at(54).proc_start, std::nullopt);
}

// written_by_process compares the file's recorded starts with the ProcessStart read for the
// running pid. When the ProcessStart has its first field, procStart must equal it exactly. Only
// when that field is absent does the second decide, and then startedAt must be at least it: 2000
// against 1999 or 2000 passes, 1999 against 2000 fails. A missing field on the side that decides,
// an empty ProcessStart or no ProcessStart gives false.
TEST(WrittenByProcess, TheFileMustCarryTheRunningProcesssOwnStart) {
  using platform::ProcessStart;
  // Builds a file with a fixed id and status, so only the two recorded starts vary between cases.
  const auto file = [](std::optional<std::uint64_t> proc_start, std::optional<std::int64_t> started_at) {
    RegistrySession f{"s", "idle"};
    f.proc_start = proc_start;
    f.started_at_ms = started_at;
    return f;
  };
  struct Case {
    RegistrySession file;
    std::optional<ProcessStart> start;
    bool written;
  };
  const Case cases[] = {
      {file(34782, 1000), ProcessStart{34782, std::nullopt}, true},
      // A file left by an earlier process under the same id.
      {file(34782, 1000), ProcessStart{51200, std::nullopt}, false},
      {file(51200, 1000), ProcessStart{34782, std::nullopt}, false},
      // Where the table counts no ticks, the session began no earlier than the process.
      {file(34782, 2000), ProcessStart{std::nullopt, 1999}, true},
      {file(std::nullopt, 2000), ProcessStart{std::nullopt, 2000}, true},
      {file(std::nullopt, 1999), ProcessStart{std::nullopt, 2000}, false},
      // What cannot be told does not count.
      {file(std::nullopt, 2000), ProcessStart{34782, std::nullopt}, false},
      {file(34782, std::nullopt), ProcessStart{std::nullopt, 2000}, false},
      {file(34782, 2000), ProcessStart{}, false},
      {file(34782, 2000), std::nullopt, false},
  };
  // The index is streamed into the failure message so a failing case can be found in the table.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(written_by_process(cases[i].file, cases[i].start), cases[i].written) << i;
  }
}

// A file survives only if its pid has an entry in start_by_pid and written_by_process accepts it.
// Pid 2's file records 150 against a running start of 200. Pid 3 runs in the folder list but has
// no start, and pid 4 is not scanned at all.
TEST(KeepFilesOfRunningProcesses, DropsFilesOfProcessesThatAreGoneOrOthers) {
  ProcScan scan;
  scan.claude_by_folder = {{"/w", 1}, {"/w", 2}, {"/w", 3}};
  scan.start_by_pid = {{1, {100, std::nullopt}}, {2, {200, std::nullopt}}};
  RegistryRead registry;
  const auto file = [](const char* id, std::uint64_t start) {
    RegistrySession f{id, "busy"};
    f.proc_start = start;
    return f;
  };
  registry.by_pid = {{1, file("mine", 100)}, {2, file("reused", 150)}, {3, file("unknown", 300)},
                     {4, file("gone", 400)}};
  registry.statuses = {{"mine", "busy"}};
  keep_files_of_running_processes(registry, scan);
  EXPECT_EQ(registry.by_pid, (std::map<ProcessId, RegistrySession>{{1, file("mine", 100)}}));
  // statuses is left exactly as it was.
  EXPECT_EQ(registry.statuses, (SessionRegistry{{"mine", "busy"}}));
}

// Claude Code writes "waiting" with what the session waits on: "permission prompt" (a tool or plan
// approval), "dialog open" (a menu such as /model), "input needed" (its question).
TEST(TerminalWait, AnythingButItsPromptOrItsOpenQuestion) {
  TempFolder profile;
  profile.write(".claude/sessions/1.json",
                R"({"pid":1,"sessionId":"s1","status":"waiting","waitingFor":"permission prompt"})");
  profile.write(".claude/sessions/2.json", R"({"pid":2,"sessionId":"s2","status":"waiting","waitingFor":"input needed"})");
  profile.write(".claude/sessions/3.json", R"({"pid":3,"sessionId":"s3","status":"busy","waitingFor":"permission prompt"})");
  profile.write(".claude/sessions/4.json", R"({"pid":4,"sessionId":"s4","status":"waiting"})");
  profile.write(".claude/sessions/6.json", R"({"pid":6,"sessionId":"s6","status":"waiting","waitingFor":"dialog open"})");
  profile.write(".claude/sessions/7.json", R"({"pid":7,"sessionId":"s7","status":"idle"})");
  const RegistryRead r = read_registry(profile.path());
  // The third RegistrySession field carries waitingFor verbatim.
  EXPECT_EQ(r.by_pid.at(1), (RegistrySession{"s1", "waiting", "permission prompt"}));
  struct Case {
    ProcessId pid;
    bool question_open;
    std::string waits;
  };
  // terminal_wait returns waitingFor only while the pid has a file whose status is waiting. With
  // question_open true, input needed becomes empty, and a waiting file without waitingFor gives
  // the fixed text an answer it does not name. Pid 5 has no file, so it gives empty.
  const Case cases[] = {
      {1, false, "permission prompt"}, {1, true, "permission prompt"}, {6, true, "dialog open"},
      {2, true, ""},  // its question's dialog is what an answer's keys are for
      {2, false, "input needed"},      // no question of its own open: something else wants input
      {4, true, "an answer it does not name"},
      {3, false, ""},  // a stale waitingFor beside another status says nothing
      {7, false, ""},  {5, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_wait(r, c.pid, c.question_open), c.waits) << c.pid << " " << c.question_open;
  }
}

// claim_registry_sessions turns a folder-only process that has a file into a path entry under
// profile/.claude/projects. The folder is named by its key (/work/app becomes -work-app) and the
// transcript by the sessionId as written, so Run-1 keeps its capitals.
TEST(ClaimRegistrySessions, AFolderProcessWhoseFileNamesItsSessionHasThatTranscript) {
  const std::filesystem::path profile = "/home/ana";
  ProcScan scan;
  scan.claude_by_path = {{"/home/ana/.claude/projects/-work-app/taken.jsonl", 7}};
  scan.claude_by_folder = {{"/work/app", 1}, {"/work/app", 2}, {"/work/app", 3}, {"/work/app", 4}, {"/work/api", 5}};
  scan.codex_by_folder = {{"/work/app", 6}};
  RegistryRead registry;
  registry.by_pid = {{1, {"Run-1", "busy"}},  {3, {"TAKEN", std::nullopt}}, {4, {"../../elsewhere", "idle"}},
                     {5, {"run-5", "idle"}}, {6, {"codex-6", "idle"}},      {7, {"other", "idle"}}};
  // Process 3's TAKEN matches taken.jsonl, which process 7 already holds, despite the case, so it
  // leaves the folder list and gets no path. Process 4's id with ../ is refused, so it stays in
  // the folder list. Codex entries and process 7, already known by its path, are left alone.
  const RegistryClaims claims = claim_registry_sessions(scan, registry, profile);
  const std::filesystem::path projects = profile / ".claude" / "projects";
  EXPECT_EQ(scan.claude_by_path, (std::vector<ProcEntry>{{"/home/ana/.claude/projects/-work-app/taken.jsonl", 7},
                                                         {path_to_utf8(projects / "-work-app" / "Run-1.jsonl"), 1},
                                                         {path_to_utf8(projects / "-work-api" / "run-5.jsonl"), 5}}));
  // Without a file, or with an id that is no file name, a process stays known by its folder; one whose
  // session another process names already is filed nowhere.
  EXPECT_EQ(scan.claude_by_folder, (std::vector<ProcEntry>{{"/work/app", 2}, {"/work/app", 4}}));
  EXPECT_EQ(scan.codex_by_folder, (std::vector<ProcEntry>{{"/work/app", 6}}));
  // Claims record, for each pid filed here, the normalized path it was given, so process 7 is
  // absent.
  EXPECT_EQ(claims, (RegistryClaims{{1, normalize_path(path_to_utf8(projects / "-work-app" / "Run-1.jsonl"))},
                                    {5, normalize_path(path_to_utf8(projects / "-work-api" / "run-5.jsonl"))}}));
}

// The registry filed process 1 by its session on the last tick; its file is gone now, the process not yet.
TEST(FolderEntriesWithoutFadingClaims, AProcessJustUnfiledTakesNoFolderPlaceWhileItsTranscriptIsGraced) {
  ProcScan scan;
  scan.claude_by_folder = {{"/work/app", 1}, {"/work/app", 2}, {"/work/app", 3}};
  scan.claude_by_path = {{"/p/-work-app/named-again.jsonl", 4}};
  const RegistryClaims last = {{1, normalize_path("/p/-work-app/ending.jsonl")},
                               {3, normalize_path("/p/-work-app/named-again.jsonl")},
                               {9, normalize_path("/p/-work-app/other.jsonl")}};
  // Process 3's transcript is named by process 4 now: no grace keeps it, and process 3 counts again.
  EXPECT_EQ(folder_entries_without_fading_claims(scan, last),
            (std::vector<ProcEntry>{{"/work/app", 2}, {"/work/app", 3}}));
  // With no earlier claims, the folder list comes back unchanged.
  EXPECT_EQ(folder_entries_without_fading_claims(scan, {}), scan.claude_by_folder);
}

// A row gets a reported state only when it is live, not codex, and its stem matches, ignoring
// case, the sessionId of a file whose pid the scan lists by path or by folder. Status idle maps to
// none, and so does Busy, because the status is matched with its case. The stale row fails because
// pid 9 is not scanned.
TEST(AttachReportedStates, OnlyARunningProcessFileSpeaksForALiveClaudeSession) {
  ProcScan scan;
  scan.claude_by_path = {{"/p/-w/named.jsonl", 1}};
  scan.claude_by_folder = {{"/w", 2}, {"/w", 3}, {"/w", 4}};
  RegistryRead registry;
  registry.by_pid = {{1, {"NAMED", "busy"}},     {2, {"prompting", "waiting"}}, {3, {"idle-one", "idle"}},
                     {9, {"stale", "busy"}},     {4, {"capital", "Busy"}}};
  std::vector<SessionInfo> sessions(7);
  const char* ids[] = {"/p/-w/named.jsonl", "/p/-w/prompting.jsonl", "/p/-w/idle-one.jsonl", "/p/-w/stale.jsonl",
                       "/p/-w/capital.jsonl", "/p/-w/named.jsonl", "/p/-w/prompting.jsonl"};
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    sessions[i].id = ids[i];
    sessions[i].live = true;
  }
  // Rows 5 and 6 reuse the transcript ids of rows 0 and 1, so only their kind and liveness keep
  // them at none.
  sessions[5].kind = AgentKind::codex;
  sessions[6].live = false;
  attach_reported_states(sessions, scan, registry);
  const ReportedState want[] = {ReportedState::busy, ReportedState::waiting, ReportedState::none, ReportedState::none,
                                ReportedState::none, ReportedState::none,    ReportedState::none};
  for (std::size_t i = 0; i < sessions.size(); ++i) EXPECT_EQ(sessions[i].reported, want[i]) << i;
}

// What the session waits on in its terminal comes with its state, from the same file, and the row's
// question decides whether "input needed" is that question's own dialog.
TEST(AttachReportedStates, WhatTheSessionWaitsOnInItsTerminal) {
  ProcScan scan;
  scan.claude_by_path = {{"/p/-w/approving.jsonl", 1}, {"/p/-w/asking.jsonl", 2}, {"/p/-w/other.jsonl", 3},
                         {"/p/-w/working.jsonl", 4}};
  RegistryRead registry;
  registry.by_pid = {{1, {"approving", "waiting", "permission prompt"}},
                     {2, {"asking", "waiting", "input needed"}},
                     {3, {"other", "waiting", "input needed"}},
                     {4, {"working", "busy", std::nullopt}}};
  std::vector<SessionInfo> sessions(4);
  const char* ids[] = {"/p/-w/approving.jsonl", "/p/-w/asking.jsonl", "/p/-w/other.jsonl", "/p/-w/working.jsonl"};
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    sessions[i].id = ids[i];
    sessions[i].live = true;
  }
  // Only the asking row has a question open, which is what blanks its input needed; row 2's input
  // needed shows through.
  sessions[1].pending_question = Question{"Which?", "", {"a"}, false};
  attach_reported_states(sessions, scan, registry);
  const std::string want[] = {"permission prompt", "", "input needed", ""};
  for (std::size_t i = 0; i < sessions.size(); ++i) EXPECT_EQ(sessions[i].waiting_for, want[i]) << ids[i];
}

TEST(RegistrySessionId, LowerCasedStemOfTheRowId) {
  // The directory and only the last extension are removed before lowercasing, so x.tar.gz gives
  // x.tar.
  EXPECT_EQ(registry_session_id("/home/a/.claude/projects/p/ABC-Def.jsonl"), "abc-def");
  EXPECT_EQ(registry_session_id("x.tar.gz"), "x.tar");
  EXPECT_EQ(registry_session_id(""), "");
}

// check_session_idle needs the status to be exactly idle, no tool running, and a tempo of Idle or
// Blocked. Idle with a capital, busy, an Active or unknown tempo, a running tool, or an id absent
// from the registry each give false.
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

// session_is_idle derives the registry id from the row path. It then reads the status from the
// sessions folder and the tempo from the state file under .claude/jobs/0a1b2c3d on every call.
TEST(SessionIsIdle, ReadsTheRegistryAndTheJobStateAfresh) {
  TempFolder profile;
  const std::string row = path_to_utf8(profile / ".claude/projects/p/0a1b2c3d-0000-1111-2222-333344445555.jsonl");
  ipc::DaemonSite site{profile.path(), {}};
  site.timings.job_status = std::chrono::milliseconds(200);
  // No registry, no job: not idle (and no daemon to ask).
  EXPECT_FALSE(session_is_idle(site, row, false));
  // The file's id is uppercase; matching after lowercasing still finds it for this row.
  profile.write(".claude/sessions/9.json", R"({"sessionId":"0A1B2C3D-0000-1111-2222-333344445555","status":"idle"})");
  profile.write(".claude/jobs/0a1b2c3d/state.json", R"({"tempo":"blocked"})");
  // Blocked counts as idle, but a running tool overrides it.
  EXPECT_TRUE(session_is_idle(site, row, false));
  EXPECT_FALSE(session_is_idle(site, row, true));
  // Rewriting the state file changes the very next answer, so nothing is cached between calls.
  profile.write(".claude/jobs/0a1b2c3d/state.json", R"({"tempo":"active"})");
  EXPECT_FALSE(session_is_idle(site, row, false));
}

}  // namespace
}  // namespace kavel::monitor
