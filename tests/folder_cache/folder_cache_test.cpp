#include "monitor/folder_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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
      table = platform::ProcessTable({platform::ProcessRecord{kNamedPid, std::nullopt, "claude", {}, {}, {}, false, {}},
                                      platform::ProcessRecord{kFolderPid, std::nullopt, "claude", {}, {}, {}, false, {}}});
      ProcScan scan;
      scan.claude_by_path.push_back(ProcEntry{path_to_utf8(live), kNamedPid});
      scan.claude_by_folder.push_back(ProcEntry{"/work/api", kFolderPid});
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

// An unchanged profile is not listed again, except on every 20th tick.
TEST(FolderCache, UnchangedFoldersAreKeptAndAllAreListedAgainEveryTwentiethTick) {
  TempFolder root;
  for (const char* f : {"a/x", "a/y", "b"}) fs::create_directories(root / f);
  FolderCache cache;
  const auto walk = [&] {
    cache.reset_io();
    cache.begin_tick();
    platform::walk_folders(root.path(), 8, [](const platform::FolderEntry&) {}, cache.lister());
    cache.end_tick();
    return cache.io();
  };
  EXPECT_EQ(walk().folders_listed, 5u);  // the root, a, a/x, a/y, b
  for (std::uint64_t tick = 2; tick < kFullRelistEvery; ++tick) {
    const FolderCacheIo io = walk();
    EXPECT_EQ(io.folders_listed, 0u) << tick;
    EXPECT_EQ(io.folders_kept, 5u) << tick;
  }
  EXPECT_EQ(walk().folders_listed, 5u);
  root.write("a/x/new.jsonl", "{}");
  const FolderCacheIo io = walk();
  EXPECT_EQ(io.folders_listed, 2u);  // a/x, and a, whose entry for a/x has a new last-write time
  EXPECT_EQ(io.folders_kept, 3u);
}

}  // namespace
}  // namespace kavel::monitor
