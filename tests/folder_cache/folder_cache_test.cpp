#include "monitor/folder_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/mode_memory.h"
#include "monitor/refresh.h"
#include "monitor/snapshot_json.h"
#include "support/claude_transcripts.h"
#include "support/temp_folder.h"
#include "util/paths.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using kavel::testing::conversation;
using kavel::testing::TempFolder;
using kavel::testing::set_modified;
using kavel::testing::write_file;
using namespace std::chrono_literals;

constexpr ProcessId kNamedPid = 4242;
constexpr ProcessId kFolderPid = 4343;

void append(const fs::path& p, const std::string& bytes, SystemTime modified) {
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
  set_modified(p, modified);
}

// The same ticks over the same profile, once with the listings kept between ticks and once listing
// afresh every tick, while the profile changes between ticks.
class CachedAgainstFresh : public ::testing::Test {
 protected:
  CachedAgainstFresh() {
    fresh.folders = FolderCache(FolderCache::Mode::list_afresh);
    env.profile = profile.path();
    env.clock = [this] { return now; };
    env.scan = [this](platform::ProcessTable& table) {
      table = platform::ProcessTable({platform::ProcessRecord{kNamedPid, std::nullopt, "claude", {}, {}, {}, false, {}, {}},
                                      platform::ProcessRecord{kFolderPid, std::nullopt, "claude", {}, {}, {}, false, {}, {}}});
      ProcScan scan;
      scan.claude_by_path.push_back(ProcEntry{path_to_utf8(live), kNamedPid});
      scan.claude_by_folder.push_back(ProcEntry{"/work/api", kFolderPid});
      scan.claude_by_path.insert(scan.claude_by_path.end(), more_by_path.begin(), more_by_path.end());
      scan.claude_by_folder.insert(scan.claude_by_folder.end(), more_by_folder.begin(), more_by_folder.end());
      return scan;
    };
    env.power = [] { return std::optional<platform::PowerStatus>(); };
    env.foreground_pid = [] { return std::optional<std::uint32_t>(); };
    env.daemon = DaemonView{[](const std::string&) { return false; }, [](const std::string&) { return std::nullopt; }};
    env.modes = &modes;
  }

  fs::path projects() const { return profile.path() / ".claude" / "projects"; }
  fs::path codex() const { return profile.path() / ".codex" / "sessions" / "2026" / "12" / "16"; }

  // One tick of each; their snapshots as the page receives them.
  std::pair<std::string, std::string> tick() {
    return {ui_state_to_json(build_ui_state(kept, env).state), ui_state_to_json(build_ui_state(fresh, env).state)};
  }

  TempFolder profile;
  SystemTime now = std::chrono::floor<std::chrono::seconds>(Clock::now());
  fs::path live = projects() / "-work-app" / "11111111-0000-4000-8000-000000000001.jsonl";
  std::vector<ProcEntry> more_by_path;    // further Claude Code processes naming transcripts
  std::vector<ProcEntry> more_by_folder;  // and working in folders
  control::ModeMemory modes;
  RefreshEnv env;
  RefreshState kept;
  RefreshState fresh;
};

TEST_F(CachedAgainstFresh, RowsAndStatisticsAreTheSameTickByTickWhileTheProfileChanges) {
  const fs::path app = projects() / "-work-app";
  const fs::path api = projects() / "-work-api";
  const fs::path web = projects() / "-work-web";
  write_file(live, conversation(now - 10s, "plan"), now - 10s);
  write_file(app / "22222222-0000-4000-8000-000000000002.jsonl", conversation(now - 2h), now - 2h);
  write_file(api / "33333333-0000-4000-8000-000000000003.jsonl", conversation(now - 9h), now - 9h);
  const fs::path subagents = app / "11111111-0000-4000-8000-000000000001" / "subagents";
  const fs::path rollout = codex() / "rollout-a.jsonl";

  const std::vector<std::pair<std::string, std::function<void()>>> changes{
      {"nothing", [] {}},
      {"a transcript is appended to", [&] { append(live, conversation(now, "acceptEdits"), now); }},
      {"a subagent starts", [&] { write_file(subagents / "agent-1.jsonl", conversation(now), now); }},
      {"a transcript is added", [&] { write_file(app / "44444444-0000-4000-8000-000000000004.jsonl", conversation(now), now); }},
      {"the folder's process gets a newer transcript",
       [&] { write_file(api / "55555555-0000-4000-8000-000000000005.jsonl", conversation(now - 1h), now - 1h); }},
      {"a transcript is renamed",
       [&] { fs::rename(app / "44444444-0000-4000-8000-000000000004.jsonl", app / "66666666-0000-4000-8000-000000000006.jsonl"); }},
      {"a Codex session starts",
       [&] { write_file(rollout, "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t-1\",\"cwd\":\"/work/x\"}}\n", now); }},
      {"a Codex session is written to", [&] { append(rollout, "{\"type\":\"event_msg\",\"timestamp\":\"x\"}\n", now); }},
      {"a project folder is added", [&] { write_file(web / "77777777-0000-4000-8000-000000000007.jsonl", conversation(now), now); }},
      {"a subagent is appended to", [&] { append(subagents / "agent-1.jsonl", conversation(now), now); }},
      {"a transcript is dated back", [&] { set_modified(app / "66666666-0000-4000-8000-000000000006.jsonl", now - 7h); }},
      {"a transcript is removed", [&] { fs::remove(app / "22222222-0000-4000-8000-000000000002.jsonl"); }},
      {"a project folder is renamed", [&] { fs::rename(web, projects() / "-work-web2"); }},
      {"a project folder is removed", [&] { fs::remove_all(projects() / "-work-web2"); }},
      {"a folder of subagents is removed", [&] { fs::remove_all(subagents); }},
      {"a project folder is added as a link", [&] { fs::create_directory_symlink(api, projects() / "-work-linked"); }},
      {"the linked folder gets a transcript", [&] { write_file(api / "88888888-0000-4000-8000-000000000008.jsonl", conversation(now), now); }},
      {"a Codex date folder is removed", [&] { fs::remove_all(codex()); }},
      {"six hours pass", [&] { now += 6h; }},
  };
  std::size_t ticks_with_rows = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [what, change] : changes) {
      change();
      now += 3s;
      const auto [cached, afresh] = tick();
      EXPECT_EQ(cached, afresh) << "round " << round << ", after: " << what;
      if (cached.find("\"sessions\":[{") != std::string::npos) ++ticks_with_rows;
    }
    // The next round makes the same changes again on what the last one left.
    std::error_code ec;
    fs::remove(projects() / "-work-linked", ec);
    write_file(app / "22222222-0000-4000-8000-000000000002.jsonl", conversation(now - 1h), now - 1h);
    write_file(web / "77777777-0000-4000-8000-000000000007.jsonl", conversation(now), now);
    fs::remove_all(web, ec);
  }
  EXPECT_GT(ticks_with_rows, changes.size());
}

// Old project folders whose transcripts no process serves show nothing, tick after tick, without
// anything of them being looked at; what changes no listing can still bring them back: processes that
// name their transcripts or work in their folders, and the clock set back. Time passing drops what the
// week no longer holds. Kept listings give what fresh ones do.
TEST_F(CachedAgainstFresh, RowsFollowProcessesAndTheClockWhereNoListingChanges) {
  const SystemTime start = now;
  const fs::path old = projects() / "-work-old" / "aaaaaaaa-0000-4000-8000-00000000000a.jsonl";
  const fs::path older = projects() / "-work-older" / "bbbbbbbb-0000-4000-8000-00000000000b.jsonl";
  // Its process keeps it live, though long idle: the agent's status tells whether another one is busy.
  write_file(live, conversation(now - 20h), now - 20h);
  write_file(old, conversation(now - 9h), now - 9h);
  write_file(older, conversation(now - 30h), now - 30h);
  // Written just inside the week, holding a message of just now; and just outside it.
  write_file(projects() / "-work-edge" / "dddddddd-0000-4000-8000-00000000000d.jsonl", conversation(now - 10min),
             now - 24h * 7 + 1h);
  write_file(projects() / "-work-past" / "eeeeeeee-0000-4000-8000-00000000000e.jsonl", conversation(now - 24h * 7 - 5h),
             now - 24h * 7 - 5h);
  for (int i = 0; i < 30; ++i) {
    const fs::path quiet = projects() / ("-work-quiet" + std::to_string(i)) / "cccccccc-0000-4000-8000-00000000000c.jsonl";
    write_file(quiet, conversation(now - 50h), now - 50h);
  }
  const std::vector<std::pair<std::string, std::function<void()>>> changes{
      {"nothing", [] {}},
      {"a process names an old transcript", [&] { more_by_path = {ProcEntry{path_to_utf8(old), 5001}}; }},
      {"it ends", [&] { more_by_path.clear(); }},
      {"a process works in an old project's folder", [&] { more_by_folder = {ProcEntry{"/work/older", 5002}}; }},
      {"another works there, its folder in capitals", [&] { more_by_folder.push_back(ProcEntry{"/WORK/OLDER", 5003}); }},
      {"they end", [&] { more_by_folder.clear(); }},
      {"two hours pass", [&] { now += 2h; }},
      {"the clock is set back to when an old transcript was written", [&] { now = start - 9h + 5s; }},
      {"it is set right again", [&] { now = start + 3h; }},
      {"eight days pass", [&] { now += 24h * 8; }},
  };
  std::size_t ticks_with_rows = 0;
  for (const auto& [what, change] : changes) {
    change();
    now += 3s;
    const auto [cached, afresh] = tick();
    EXPECT_EQ(cached, afresh) << "after: " << what;
    if (cached.find("\"sessions\":[{") != std::string::npos) ++ticks_with_rows;
  }
  EXPECT_GT(ticks_with_rows, 5u);

  // A steady tick looks at the folders that show sessions and at the roots, not at the old ones.
  now += 3s;
  (void)tick();
  kept.folders.reset_io();
  (void)build_ui_state(kept, env);
  EXPECT_LE(kept.folders.io().folders_kept, 8u);
}

// Sessions no process serves are not shown, yet discovery still gives every one of the last six hours:
// one that the clock, set back, brings back into that window is found though no listing changed.
TEST(KeptProjects, DiscoveryFindsWhatTheClockSetBackBringsBack) {
  TempFolder profile;
  SystemTime now = std::chrono::floor<std::chrono::seconds>(Clock::now());
  const fs::path projects = profile / ".claude" / "projects";
  write_file(projects / "-work-old" / "a.jsonl", conversation(now - 9h), now - 9h);
  for (int i = 0; i < 5; ++i) write_file(projects / ("-work-quiet" + std::to_string(i)) / "b.jsonl", conversation(now - 50h), now - 50h);
  FolderCache folders;
  KeptProjects kept;
  // The session ids of one pass, over the kept listings or listing afresh.
  const auto ids = [&](bool keep) {
    DiscoveryEnv env;
    env.profile = profile.path();
    env.clock = [&] { return now; };
    if (keep) {
      folders.begin_tick();
      env.list = folders.lister();
      env.folders = &folders;
      env.projects = &kept;
    }
    std::vector<std::string> found;
    for (const SessionInfo& s : discover_sessions(LiveSets{}, {}, env)) found.push_back(s.id);
    if (keep) folders.end_tick();
    return found;
  };
  for (const SystemTime at : {now, now + 3s, now - 5h, now}) {
    now = at;
    EXPECT_EQ(ids(true), ids(false)) << "at " << format_rfc3339(at);
  }
  EXPECT_EQ(ids(true).size(), 0u);
  now -= 5h;
  EXPECT_EQ(ids(true).size(), 1u);
}

// A change no notice tells of, a transcript written through a second link to it from a folder nobody
// watches, reaches the rows and the statistics within twenty ticks, and they stay as fresh listings give
// them from then on. The transcript is an old one that a process names.
TEST_F(CachedAgainstFresh, AChangeNoNoticeTellsOfReachesTheRowsWithinTwentyTicks) {
  TempFolder elsewhere;
  const fs::path old = projects() / "-work-old" / "aaaaaaaa-0000-4000-8000-00000000000a.jsonl";
  write_file(live, conversation(now - 10s), now - 10s);
  write_file(old, conversation(now - 9h), now - 9h);
  for (int i = 0; i < 30; ++i) {
    const fs::path quiet = projects() / ("-work-quiet" + std::to_string(i)) / "cccccccc-0000-4000-8000-00000000000c.jsonl";
    write_file(quiet, conversation(now - 50h), now - 50h);
  }
  std::error_code ec;
  fs::create_hard_link(old, elsewhere / "a.jsonl", ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  more_by_path = {ProcEntry{path_to_utf8(old), 5001}};
  (void)tick();
  now += 3s;
  append(elsewhere / "a.jsonl", conversation(now - 30min, "plan"), now);
  std::uint64_t found = 0;
  for (std::uint64_t t = 1; t <= kFullRelistEvery && found == 0; ++t) {
    now += 3s;
    const auto [cached, afresh] = tick();
    if (cached == afresh) found = t;
  }
  ASSERT_NE(found, 0u) << "the kept listings never showed the change";
  for (int t = 0; t < 3; ++t) {
    now += 3s;
    const auto [cached, afresh] = tick();
    EXPECT_EQ(cached, afresh);
    EXPECT_NE(cached.find("\"mode\":\"plan\""), std::string::npos);
  }
}

// One tick that walks the tree as the statistics do; what the cache did in it.
FolderCacheIo walk_tick(FolderCache& cache, const fs::path& root) {
  cache.reset_io();
  cache.begin_tick();
  platform::walk_folders(root, 8, [](const platform::FolderEntry&) {}, cache.lister());
  cache.end_tick();
  return cache.io();
}

// The size the kept listing of `folder` gives the entry `name`; nothing when it holds none.
std::optional<std::uint64_t> kept_size(FolderCache& cache, const fs::path& folder, const std::string& name) {
  const auto* entries = cache.list(folder, true);
  if (entries == nullptr) return std::nullopt;
  for (const platform::FolderEntry& e : *entries) {
    if (e.name == name) return e.size;
  }
  return std::nullopt;
}

// Nothing changes: every kept folder is listed again once in twenty ticks, a twentieth of them at each
// tick rather than all of them at one.
TEST(FolderCache, UnchangedFoldersAreListedAgainOnceInTwentyTicksATwentiethAtATime) {
  TempFolder root;
  for (int i = 0; i < 39; ++i) fs::create_directories(root / ("f" + std::to_string(i)));
  FolderCache cache;
  EXPECT_EQ(walk_tick(cache, root.path()).folders_listed, 40u);  // the root and its 39 folders
  std::size_t listed = 0;
  for (std::uint64_t tick = 0; tick < kFullRelistEvery; ++tick) {
    const FolderCacheIo io = walk_tick(cache, root.path());
    EXPECT_EQ(io.folders_listed, 2u) << tick;
    EXPECT_EQ(io.folders_kept, 40u) << tick;  // listed again when the tick began, if at all
    listed += io.folders_listed;
  }
  EXPECT_EQ(listed, 40u);
}

// What the notices tell is all that is done again: an entry written to is looked up alone; a new entry
// lists its folder again, and that folder's own entry in the folder above is looked up alone instead of
// listing the folder above again.
TEST(FolderCache, OnlyWhatTheNoticesTellIsListedOrLookedUpAgain) {
  TempFolder root;
  for (const char* f : {"a/x", "a/y", "b"}) fs::create_directories(root / f);
  const fs::path log = root.write("a/x/log.jsonl", "{}\n");
  FolderCache cache;
  EXPECT_EQ(walk_tick(cache, root.path()).folders_listed, 5u);
  EXPECT_EQ(walk_tick(cache, root.path()).folders_listed, 0u);

  std::ofstream(log, std::ios::binary | std::ios::app) << "{\"more\":1}\n";
  FolderCacheIo io = walk_tick(cache, root.path());
  EXPECT_EQ(io.folders_listed, 0u);
  EXPECT_EQ(io.entries_refreshed, 1u);
  EXPECT_EQ(kept_size(cache, root / "a/x", "log.jsonl"), fs::file_size(log));

  root.write("a/x/new.jsonl", "{}");
  io = walk_tick(cache, root.path());
  EXPECT_EQ(io.folders_listed, 1u);     // a/x
  EXPECT_EQ(io.entries_refreshed, 1u);  // x in a, with its new last-write time
  EXPECT_EQ(kept_size(cache, root / "a/x", "new.jsonl"), 2u);
}

// Forty kept folders, the root and 39 below it; one holds a transcript that a second link to it, from a
// folder nobody watches, lets be written to without any notice.
struct UnseenWrite {
  UnseenWrite() {
    for (int i = 0; i < 39; ++i) fs::create_directories(root / ("f" + std::to_string(i)));
    log = root.write("f7/log.jsonl", "{}\n");
    std::error_code ec;
    fs::create_hard_link(log, elsewhere / "log.jsonl", ec);
    linked = !ec;
  }
  void write() const { std::ofstream(elsewhere / "log.jsonl", std::ios::binary | std::ios::app) << "{\"unseen\":1}\n"; }
  // Whether the kept listing shows the transcript as it is now.
  bool shown(FolderCache& cache) const { return kept_size(cache, root / "f7", "log.jsonl") == fs::file_size(log); }

  TempFolder root;
  TempFolder elsewhere;
  fs::path log;
  bool linked = false;
};

// A change no notice tells of is found by the round of checks within twenty ticks, while no tick lists
// more than its share.
TEST(FolderCache, AChangeNoNoticeTellsOfIsFoundWithinTwentyTicks) {
  const UnseenWrite unseen;
  if (!unseen.linked) GTEST_SKIP() << "no hard links here";
  FolderCache cache;
  (void)walk_tick(cache, unseen.root.path());
  unseen.write();
  std::uint64_t found = 0;
  for (std::uint64_t tick = 1; tick <= kFullRelistEvery && found == 0; ++tick) {
    EXPECT_LE(walk_tick(cache, unseen.root.path()).folders_listed, 2u) << tick;
    if (unseen.shown(cache)) found = tick;
  }
  EXPECT_NE(found, 0u) << "the kept listing never showed the change";
}

// More notices than the system queues are lost, and with them what they told: every kept folder is
// listed again at the next tick, not left to the round of checks.
TEST(FolderCache, LostNoticesListEveryFolderAgainAtTheNextTick) {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  std::uint64_t queued = 0;
  if (!(limit >> queued) || queued > 200'000) GTEST_SKIP() << "the notice queue is too long to fill here";
  const UnseenWrite unseen;
  if (!unseen.linked) GTEST_SKIP() << "no hard links here";
  const fs::path churn[] = {unseen.root.write("f0/a.jsonl", "{}"), unseen.root.write("f0/b.jsonl", "{}")};
  FolderCache cache;
  (void)walk_tick(cache, unseen.root.path());
  unseen.write();
  // Two files by turns, so that no notice repeats the one before it (repeats are merged).
  const auto t = fs::file_time_type::clock::now();
  for (std::uint64_t i = 0; i < queued + 100; ++i) fs::last_write_time(churn[i % 2], t - std::chrono::seconds(i % 7));
  EXPECT_EQ(walk_tick(cache, unseen.root.path()).folders_listed, 40u);
  EXPECT_TRUE(unseen.shown(cache));
}

}  // namespace
}  // namespace kavel::monitor
