// The rows the poller builds from what the real Claude Code writes and runs as: its process, its
// transcript, its live-session registry and, for a background job, the daemon's job files. Each tick is
// the real one (`build_ui_state` on the machine's process table); only a look ahead in time uses a
// later clock, where waiting 30 seconds would prove nothing more.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control/session_actions.h"
#include "ipc/daemon_files.h"
#include "monitor/path_keys.h"
#include "monitor/proc_index.h"
#include "monitor/proc_scan.h"
#include "monitor/refresh.h"
#include "monitor/registry.h"
#include "monitor/snapshot_json.h"
#include "peers/peer_scenario.h"
#include "support/eventually.h"
#include "platform/processes.h"
#include "util/guarded.h"
#include "util/json.h"
#include "util/text.h"
#include "util/time.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using kavel::testing::PeerScenario;
using kavel::testing::process_running;
using std::chrono::seconds;

// The poller's ticks over one profile, kept in one RefreshState as the poller thread keeps them.
struct Poller {
  explicit Poller(const fs::path& profile) : env(machine_refresh_env(profile)) {}

  UiState tick() { return build_ui_state(state, env).state; }

  // One tick as it will look `ahead` from now if nothing is written meanwhile, from a state of its own.
  UiState look_ahead(seconds ahead) const {
    RefreshEnv later = env;
    later.clock = [ahead] { return Clock::now() + ahead; };
    RefreshState fresh;
    return build_ui_state(fresh, later).state;
  }

  // Ticks until `ready` holds for a tick's snapshot (the agents write a little after their screens
  // show a change); gives that snapshot, or the last one after a minute.
  template <class F>
  UiState settle(F ready) {
    const auto end = std::chrono::steady_clock::now() + seconds(180);
    while (true) {
      UiState ui = tick();
      if (ready(ui) || std::chrono::steady_clock::now() >= end) return ui;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  RefreshEnv env;
  RefreshState state;
};

std::optional<Session> row_of(const UiState& ui, const std::string& id) {
  for (const Session& s : ui.sessions) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

std::string registry_status(const fs::path& profile, const std::string& session_id) {
  const SessionRegistry registry = read_session_registry(profile);
  const auto it = registry.find(text::ascii_lower(session_id));
  return it == registry.end() ? "" : it->second;
}

// The distinct minutes of the transcript's user and assistant entries, read as JSON.
std::set<std::int64_t> message_minutes(const fs::path& transcript) {
  std::set<std::int64_t> minutes;
  std::ifstream in(transcript);
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = json::parse(line);
    if (!entry) continue;
    const auto type = json::get_string(*entry, "type");
    const auto stamp = json::get_string(*entry, "timestamp");
    if (!stamp || (type != "user" && type != "assistant")) continue;
    if (const auto t = parse_rfc3339(*stamp)) {
      minutes.insert(std::chrono::duration_cast<seconds>(t->time_since_epoch()).count() / 60);
    }
  }
  return minutes;
}

std::string snapshot(const UiState& ui) { return ui_state_to_json(ui); }

TEST(RealClaudeRows, ARowFollowsTheSessionThroughATurnABusyTurnAndAQuestionUntilItEnds) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  const auto claude = peers.claude({"--name", "Fix login", "--mode", "plan"});
  ASSERT_FALSE(claude.is_null());
  const std::string session = claude["session"];
  const std::string id = claude["transcript"];
  const std::string session_id = claude["sessionId"];
  Poller poller(peers.home());

  // Before its first prompt the session has written no transcript: nothing to show yet.
  UiState ui = poller.tick();
  EXPECT_TRUE(ui.sessions.empty()) << snapshot(ui);
  EXPECT_EQ(ui.claude, "inactive");

  // A turn that ends: a live row, busy for the next 30 seconds, then waiting for the user.
  ASSERT_FALSE(peers.reply({{"text", "First answer."}}).is_null());
  ASSERT_TRUE(peers.type(session, "Say hello"));
  peers.wait_screen(session, "First answer.");
  ui = poller.settle([&](const UiState& u) {
    const auto row = row_of(u, id);
    return row && row->says == "First answer." && registry_status(peers.home(), session_id) == "idle";
  });
  auto row = row_of(ui, id);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_EQ(ui.sessions.size(), 1u);
  EXPECT_EQ(row->kind, "claude");
  EXPECT_EQ(row->title, "work");
  EXPECT_EQ(row->task_title, "Fix login");
  EXPECT_EQ(row->snippet, "First answer.");
  EXPECT_FALSE(row->model.empty());
  EXPECT_TRUE(row->is_live);
  EXPECT_TRUE(row->any_live);
  EXPECT_TRUE(row->is_busy);
  EXPECT_FALSE(row->awaiting_input);
  EXPECT_EQ(row->pending_question, std::nullopt);
  EXPECT_EQ(row->terminal, "");
  EXPECT_TRUE(row->children.empty());
  // Its mode, from the transcript; it runs in its own terminal, so no mode is offered.
  EXPECT_EQ(row->mode, "plan");
  EXPECT_TRUE(row->reachable_modes.empty());
  EXPECT_TRUE(text::starts_with(row->mode_note, "This session runs in its own terminal")) << row->mode_note;
  EXPECT_EQ(ui.claude, "running");

  UiState later = poller.look_ahead(seconds(40));
  row = row_of(later, id);
  ASSERT_TRUE(row) << snapshot(later);
  EXPECT_TRUE(row->is_live);
  EXPECT_FALSE(row->is_busy);
  EXPECT_TRUE(row->awaiting_input);
  EXPECT_GE(row->ago_secs, 40u);
  EXPECT_EQ(later.claude, "inactive");  // live but idle is not "running"

  // A turn held at the model server: busy, and not waiting however long it takes.
  ASSERT_FALSE(peers.reply({{"text", "Held answer."}, {"hold", true}}).is_null());
  ASSERT_TRUE(peers.type(session, "Work on it"));
  ASSERT_FALSE(peers.wait_requests(1, {"--kind", "turn", "--state", "held"}).is_null());
  ui = poller.settle([&](const UiState& u) {
    const auto r = row_of(u, id);
    return r && r->prompt == "Work on it" && registry_status(peers.home(), session_id) == "busy";
  });
  row = row_of(ui, id);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_EQ(registry_status(peers.home(), session_id), "busy");
  EXPECT_EQ(row->prompt, "Work on it");
  EXPECT_EQ(row->says, "");  // the user spoke last
  EXPECT_TRUE(row->is_busy);
  EXPECT_TRUE(row->any_busy);
  EXPECT_FALSE(row->awaiting_input);
  EXPECT_EQ(ui.claude, "running");
  // Quiet for 40 seconds more, and still at work: the registry says busy.
  later = poller.look_ahead(seconds(40));
  row = row_of(later, id);
  ASSERT_TRUE(row) << snapshot(later);
  EXPECT_TRUE(row->is_busy);
  EXPECT_FALSE(row->awaiting_input);
  EXPECT_EQ(later.claude, "running");
  ASSERT_FALSE(peers.release().is_null());
  peers.wait_screen(session, "Held answer.");

  // A question: the row carries it with its options, and a session with an open question never
  // counts as waiting for a line of input.
  const nlohmann::json question = {
      {"question", "Which database should we use?"},
      {"header", "Database"},
      {"multiSelect", false},
      {"options", {{{"label", "SQLite"}, {"description", "Small"}}, {{"label", "Postgres"}, {"description", "Big"}}}}};
  ASSERT_FALSE(peers.reply({{"ask", {{"questions", {question}}}}}).is_null());
  ASSERT_TRUE(peers.type(session, "Pick a database"));
  peers.wait_screen(session, "Which database should we use?");
  ui = poller.settle([&](const UiState& u) {
    const auto r = row_of(u, id);
    return r && r->pending_question && registry_status(peers.home(), session_id) == "waiting";
  });
  row = row_of(ui, id);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_EQ(registry_status(peers.home(), session_id), "waiting");
  EXPECT_EQ(row->pending_question, (Question{"Which database should we use?", "Database", {"SQLite", "Postgres"}, false}));
  EXPECT_EQ(row->prompt, "Pick a database");
  EXPECT_FALSE(row->awaiting_input);
  EXPECT_EQ(row->mode, "plan");
  later = poller.look_ahead(seconds(40));
  row = row_of(later, id);
  ASSERT_TRUE(row) << snapshot(later);
  EXPECT_TRUE(row->pending_question.has_value());
  EXPECT_FALSE(row->awaiting_input);

  // Answered in the terminal: the question is gone from the next rows.
  ASSERT_FALSE(peers.reply({{"text", "Using SQLite."}}).is_null());
  ASSERT_TRUE(peers.keys(session, {"Enter"}));
  peers.wait_screen(session, "Using SQLite.");
  ui = poller.settle([&](const UiState& u) {
    const auto r = row_of(u, id);
    return r && r->says == "Using SQLite." && registry_status(peers.home(), session_id) == "idle";
  });
  row = row_of(ui, id);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_EQ(row->pending_question, std::nullopt);
  EXPECT_EQ(row->says, "Using SQLite.");

  // The statistics count the minutes in which the session exchanged messages.
  const std::set<std::int64_t> minutes = message_minutes(id);
  ASSERT_FALSE(minutes.empty());
  ASSERT_LT(minutes.size(), 60u);
  const std::string active = std::to_string(minutes.size()) + "m";
  EXPECT_EQ(ui.stats.h5_active, active);
  EXPECT_EQ(ui.stats.h24_active, active);
  EXPECT_EQ(ui.stats.d7_active, active);
  EXPECT_EQ(ui.stats.h5_pct, std::round(static_cast<double>(minutes.size()) / 3.0));

  // The session ends: one tick still shows it (a single missed scan is forgiven), the next has no row
  // and the agent is "done", and stays so.
  const int pid = claude["pid"];
  ASSERT_TRUE(peers.type(session, "/exit"));
  const auto end = std::chrono::steady_clock::now() + seconds(180);
  while (process_running(pid) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(process_running(pid)) << "the session did not end";
  ui = poller.tick();
  row = row_of(ui, id);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_TRUE(row->is_live);
  ui = poller.tick();
  EXPECT_TRUE(ui.sessions.empty()) << snapshot(ui);
  EXPECT_EQ(ui.claude, "done");
  EXPECT_EQ(poller.tick().claude, "done");
}

// A tool that runs until the test lets it go: first the session asks whether it may run it, then it runs
// it for as long as it takes, writing nothing to its transcript meanwhile.
TEST(RealClaudeRows, APermissionPromptWaitsAtOnceAndALongToolIsWorkHoweverQuietTheTranscript) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  const fs::path release = peers.dir() / "release.fifo";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  const auto claude = peers.claude({"--mode", "default"});
  ASSERT_FALSE(claude.is_null());
  const std::string session = claude["session"];
  const std::string id = claude["transcript"];
  const std::string session_id = claude["sessionId"];
  const std::string command = "cat " + release.string();
  const nlohmann::json tool = {
      {"tool", {{"name", "Bash"}, {"input", {{"command", command}, {"description", "Wait for the release"}}}}}};
  ASSERT_FALSE(peers.reply({tool, {{"text", "Released."}}}).is_null());
  ASSERT_TRUE(peers.type(session, "Wait for the release"));
  peers.wait_screen(session, "Do you want to proceed?");
  ASSERT_TRUE(kavel::testing::eventually([&] { return registry_status(peers.home(), session_id) == "waiting"; },
                                         seconds(60)));
  Poller poller(peers.home());

  // The prompt is drawn a moment after the call was written: the user is wanted now, not in 30 seconds.
  UiState ui = poller.tick();
  auto row = row_of(ui, id);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_TRUE(row->awaiting_input);
  EXPECT_FALSE(row->is_busy);
  EXPECT_EQ(row->current_tool, std::nullopt);
  EXPECT_EQ(row->pending_question, std::nullopt);
  EXPECT_EQ(row->waiting_for, "permission prompt") << "the row offers no Reply that would be refused";
  // Keys sent now would answer the prompt, so the typing road holds back.
  ProcIndex index;
  {
    platform::ProcessTable table;
    ProcScan scan = scan_processes(table);
    claim_registry_sessions(scan, read_registry(peers.home()), peers.home());
    index = build_process_lookup(scan);
  }
  const Guarded<ProcIndex> shared(index);
  EXPECT_EQ(control::registry_wait_check(peers.home(), shared)(id, false), "permission prompt");

  // Allowed, the tool runs on and the transcript stays quiet; the row stays at work with its tool.
  for (int i = 0; i < 3 && registry_status(peers.home(), session_id) != "busy"; ++i) {
    ASSERT_TRUE(peers.keys(session, {"Enter"}));
    (void)kavel::testing::eventually([&] { return registry_status(peers.home(), session_id) == "busy"; },
                                     seconds(20));
  }
  ASSERT_EQ(registry_status(peers.home(), session_id), "busy");
  EXPECT_EQ(control::registry_wait_check(peers.home(), shared)(id, false), "");
  for (const UiState& seen : {poller.tick(), poller.look_ahead(seconds(60))}) {
    row = row_of(seen, id);
    ASSERT_TRUE(row) << snapshot(seen);
    EXPECT_TRUE(row->is_busy) << snapshot(seen);
    EXPECT_EQ(row->current_tool, (CurrentTool{"Bash", command}));
    EXPECT_FALSE(row->awaiting_input);
    EXPECT_EQ(row->waiting_for, "");
    EXPECT_EQ(seen.claude, "running");
  }

  bool released = false;
  ASSERT_TRUE(kavel::testing::eventually(
      [&] {
        // Non-blocking: no reader yet means the tool has not opened it.
        const int fd = ::open(release.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false;
        released = ::write(fd, "go\n", 3) == 3;
        ::close(fd);
        return true;
      },
      seconds(60)));
  EXPECT_TRUE(released);
  peers.wait_screen(session, "Released.");
}

// Two sessions in one folder, the second started later and ended: its transcript is the folder's newest,
// yet the running session is the first, as the first process's registry file says.
TEST(RealClaudeRows, TheRunningSessionIsTheLiveOneWhenANewerSessionOfItsFolderHasEnded) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  const auto first = peers.claude();
  ASSERT_FALSE(first.is_null());
  ASSERT_FALSE(peers.reply({{"text", "First answer."}}).is_null());
  ASSERT_TRUE(peers.type(first["session"], "Say hello"));
  peers.wait_screen(first["session"], "First answer.");
  const auto second = peers.claude();
  ASSERT_FALSE(second.is_null());
  ASSERT_FALSE(peers.reply({{"text", "Second answer."}}).is_null());
  ASSERT_TRUE(peers.type(second["session"], "Say goodbye"));
  peers.wait_screen(second["session"], "Second answer.");
  const std::string running = first["transcript"];
  const std::string ended = second["transcript"];
  // Claude Code may write a transcript a moment after the reply shows on screen: until both exist, wait.
  ASSERT_TRUE(kavel::testing::eventually(
      [&] {
        std::error_code ended_error, running_error;
        const auto ended_time = fs::last_write_time(ended, ended_error);
        const auto running_time = fs::last_write_time(running, running_error);
        return !ended_error && !running_error && ended_time > running_time;
      },
      seconds(60)));
  ASSERT_FALSE(peers.command("end", {second["session"]}).is_null());
  const int ended_pid = second["pid"];
  ASSERT_TRUE(kavel::testing::eventually([&] { return !process_running(ended_pid); }, seconds(180)));

  Poller poller(peers.home());
  UiState ui = poller.settle([&](const UiState& u) { return row_of(u, running) && !row_of(u, ended); });
  const auto row = row_of(ui, running);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_TRUE(row->is_live);
  EXPECT_EQ(row->says, "First answer.");
  EXPECT_FALSE(row_of(ui, ended)) << snapshot(ui);
  // A line typed into that row goes to the first session's terminal.
  const ProcIndex index = build_ui_state(poller.state, poller.env).index;
  const auto pid = find_live_process(running, index);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  EXPECT_EQ(pid.value(), first["pid"].get<ProcessId>());
  EXPECT_FALSE(find_live_process(ended, index).ok());
}

TEST(RealClaudeRows, ADaemonJobOffersModesOnlyOnceItsRegistryAndItsTempoSayIdle) {
  PeerScenario peers({"--folder", "job"});
  KAVEL_REQUIRE_PEERS(peers);
  // Its first prompt runs at once; the reply is held, so the job is caught working.
  ASSERT_FALSE(peers.reply({{"text", "Background done."}, {"hold", true}}).is_null());
  const auto job = peers.bg({"--name", "bg-job", "--cwd", "job", "--prompt", "Do the background work"});
  ASSERT_FALSE(job.is_null());
  const std::string id = job["transcript"];
  const std::string session_id = job["sessionId"];
  Poller poller(peers.home());

  UiState ui = poller.settle([&](const UiState& u) {
    return row_of(u, id) && registry_status(peers.home(), session_id) == "busy" &&
           ipc::job_tempo(peers.home(), id) == ipc::Tempo::Active;
  });
  auto row = row_of(ui, id);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_EQ(registry_status(peers.home(), session_id), "busy");
  EXPECT_EQ(ipc::job_tempo(peers.home(), id), ipc::Tempo::Active);
  EXPECT_TRUE(row->is_live);
  EXPECT_TRUE(row->is_busy);
  EXPECT_EQ(row->title, "job");
  EXPECT_EQ(row->nickname, "bg-job");
  EXPECT_TRUE(row->reachable_modes.empty());
  EXPECT_TRUE(text::starts_with(row->mode_note, "This session is working")) << row->mode_note;

  // The daemon keeps a spare worker waiting in its spare folder: no session. The spare the job claimed
  // works in the job's folder and is filed by the job's transcript, as its registry file names it.
  const std::string spare_folder = fs::path(job["ptySock"].get<std::string>()).parent_path().string();
  platform::ProcessTable table;
  // The daemon starts its next spare in its own time, later on a busy machine, and in a full parallel run
  // it has once started none in three minutes. Without one the scan is still checked to file nothing in
  // the spare folder, and the run says that the spare itself was not seen.
  const bool spare_seen = kavel::testing::eventually(
      [&] {
        table.refresh(platform::ProcessQuery{.arguments = true});
        for (const platform::ProcessRecord& p : table.processes()) {
          const bool spare = std::find(p.arguments.begin(), p.arguments.end(), "--bg-spare") != p.arguments.end();
          if (spare && platform::read_working_folder(p.pid) == spare_folder) return true;
        }
        return false;
      },
      seconds(180));
  if (!spare_seen) std::cerr << "note: the daemon started no spare in " << spare_folder << " within 180 s\n";
  ProcScan scan = scan_processes(table);
  claim_registry_sessions(scan, read_registry(peers.home()), peers.home());
  for (const auto* list : {&scan.claude_by_path, &scan.claude_by_folder}) {
    for (const ProcEntry& e : *list) EXPECT_NE(e.path, spare_folder) << e.pid << " is a waiting spare";
  }
  const auto filed = std::find_if(scan.claude_by_path.begin(), scan.claude_by_path.end(),
                                  [&](const ProcEntry& e) { return normalize_path(e.path) == normalize_path(id); });
  ASSERT_NE(filed, scan.claude_by_path.end());
  EXPECT_EQ(filed->pid, job["replPid"].get<ProcessId>());

  ASSERT_FALSE(peers.release().is_null());
  ui = poller.settle([&](const UiState& u) {
    const auto r = row_of(u, id);
    return r && r->says == "Background done." && !r->reachable_modes.empty();
  });
  row = row_of(ui, id);
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_EQ(registry_status(peers.home(), session_id), "idle");
  EXPECT_EQ(ipc::job_tempo(peers.home(), id), ipc::Tempo::Idle);
  // A background job runs in auto mode; the other three are offered.
  EXPECT_EQ(row->mode, "auto");
  EXPECT_EQ(row->reachable_modes, (std::vector<std::string>{"default", "acceptEdits", "plan"}));
  EXPECT_EQ(row->mode_note, "");
  EXPECT_TRUE(row->is_live);
  EXPECT_FALSE(row->awaiting_input);  // just finished: still within its 30 seconds
}

// Ends the session with /exit while the poller ticks without a pause, and gives every tick's live rows
// from the moment before /exit until the tick after the process went (the grace for a missed scan over).
// Claude Code deletes its registry file a few tens of milliseconds before its process goes; ticks one
// after another fall into that gap.
std::vector<std::vector<std::string>> live_rows_through_exit(PeerScenario& peers, Poller& poller,
                                                             const std::string& session, int pid) {
  std::vector<std::vector<std::string>> ticks;
  std::atomic<bool> gone{false};
  std::thread ticker([&] {
    int after = 0;
    const auto end = std::chrono::steady_clock::now() + seconds(180);
    while (after < 3 && std::chrono::steady_clock::now() < end) {
      if (gone) ++after;
      std::vector<std::string> live;
      for (const Session& row : poller.tick().sessions) {
        if (row.is_live) live.push_back(row.id);
      }
      ticks.push_back(std::move(live));
    }
  });
  const bool typed = peers.type(session, "/exit");
  const bool ended = kavel::testing::eventually([&] { return !process_running(pid); }, seconds(180));
  gone = true;
  ticker.join();
  EXPECT_TRUE(typed && ended) << "the session did not end";
  return ticks;
}

// Two sessions of one folder end one after the other: while each ends, no other session turns live on
// any tick, the one ended before it included.
TEST(RealClaudeRows, ASessionEndedWithExitTurnsNoOtherRowLiveOnAnyTick) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  Poller poller(peers.home());
  std::vector<std::string> ended;
  for (const char* answer : {"First answer.", "Second answer."}) {
    const auto claude = peers.claude();
    ASSERT_FALSE(claude.is_null());
    ASSERT_FALSE(peers.reply({{"text", answer}}).is_null());
    ASSERT_TRUE(peers.type(claude["session"], "Say hello"));
    peers.wait_screen(claude["session"], answer);
    const std::string id = claude["transcript"];
    const UiState ui = poller.settle([&](const UiState& u) {
      const auto row = row_of(u, id);
      return row && row->is_live && row->says == answer;
    });
    ASSERT_TRUE(row_of(ui, id)) << snapshot(ui);
    const auto ticks = live_rows_through_exit(peers, poller, claude["session"], claude["pid"]);
    EXPECT_GE(ticks.size(), 4u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      for (const std::string& live : ticks[i]) EXPECT_EQ(live, id) << "tick " << i << " of " << ticks.size();
    }
    EXPECT_TRUE(ticks.back().empty());
    ended.push_back(id);
  }
  EXPECT_NE(ended[0], ended[1]);
}

// Claude Code shortens a project folder's name over 200 characters; the session in such a folder still
// gets its row, and the row reaches the session's own process.
TEST(RealClaudeRows, ASessionInALongProjectFolderHasItsRow) {
  const std::string folder = "long-" + std::string(200, 'y');
  PeerScenario peers({"--folder", folder});
  KAVEL_REQUIRE_PEERS(peers);
  const auto claude = peers.claude({"--cwd", folder});
  ASSERT_FALSE(claude.is_null());
  ASSERT_FALSE(peers.reply({{"text", "Long answer."}}).is_null());
  ASSERT_TRUE(peers.type(claude["session"], "Say hello"));
  peers.wait_screen(claude["session"], "Long answer.");
  const std::string session_id = claude["sessionId"];
  // The transcript where Claude Code really put it.
  fs::path transcript;
  ASSERT_TRUE(kavel::testing::eventually(
      [&] {
        std::error_code ec;
        for (const auto& project : fs::directory_iterator(peers.home() / ".claude" / "projects", ec)) {
          const fs::path file = project.path() / (session_id + ".jsonl");
          if (fs::exists(file)) transcript = file;
        }
        return !transcript.empty();
      },
      seconds(60)));
  const std::string name = transcript.parent_path().filename().string();
  ASSERT_GT(name.size(), 201u) << name;  // cut to 200, then "-" and the hash
  EXPECT_EQ(name[200], '-') << name;
  EXPECT_EQ(name, project_folder_name(claude["cwd"].get<std::string>()));
  EXPECT_EQ(claude["transcript"], transcript.string());

  Poller poller(peers.home());
  const UiState ui = poller.settle([&](const UiState& u) {
    const auto row = row_of(u, transcript.string());
    return row && row->says == "Long answer.";
  });
  const auto row = row_of(ui, transcript.string());
  ASSERT_TRUE(row) << snapshot(ui);
  EXPECT_TRUE(row->is_live);
  EXPECT_EQ(ui.sessions.size(), 1u);
  const ProcIndex index = build_ui_state(poller.state, poller.env).index;
  const auto pid = find_live_process(transcript.string(), index);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  EXPECT_EQ(pid.value(), claude["pid"].get<ProcessId>());
}

}  // namespace
}  // namespace kavel::monitor
