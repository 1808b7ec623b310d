// A steady tick of the poller: nothing changed since the last one, the statistics cache is warm, over
// the large profile (200 project folders, 5,000 old and 30 recent transcripts) with 20 live sessions,
// each named by a running agent, on its command line or (as Claude Code runs) in its registry file, which
// every tick reads. Beside it, the pieces a tick is made of, and the floor for the
// statistics: an unchanged transcript must cost one listing entry and one cache look-up, no read, so a
// steady statistics pass costs about what listing the folders costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "large_profile.h"
#include "monitor/refresh.h"
#include "monitor/stats.h"
#include "platform/folders.h"
#include "util/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace kavel::monitor;
using kavel::Clock;
using kavel::bench::make_large_profile;
using kavel::bench::project_folder;
using kavel::bench::session_body;
using kavel::bench::TempRoot;
using kavel::bench::write_file;

constexpr int kLive = 20;
constexpr ProcessId kFirstLivePid = 4'000'000;  // far above what the system hands out here

struct TickProfile {
  TempRoot root{"kavel-tick-bench"};
  fs::path profile = root.path / "profile";
  std::vector<std::string> live;  // the transcripts the running agents name

  TickProfile() {
    make_large_profile(profile, true);
    for (int i = 0; i < kLive; ++i) {
      const fs::path path = profile / ".claude" / "projects" / project_folder(6 + i) / ("live-" + std::to_string(i) + ".jsonl");
      write_file(path, session_body(i), std::chrono::seconds{5 + i});
      live.push_back(kavel::path_to_utf8(path));
      const std::string pid = std::to_string(kFirstLivePid + static_cast<ProcessId>(i));
      write_file(profile / ".claude" / "sessions" / (pid + ".json"),
                 "{\"pid\":" + pid + ",\"sessionId\":\"live-" + std::to_string(i) +
                     "\",\"cwd\":\"C:\\\\work\\\\app" + std::to_string(6 + i) + "\",\"status\":\"idle\"}",
                 std::chrono::seconds{5 + i});
    }
  }
};

const TickProfile& tick_profile() {
  static const TickProfile p;
  return p;
}

// The machine's own process scan, with the 20 agents that serve the live sessions added to it: naming
// their transcripts, or known by their working folders alone.
RefreshEnv tick_env(const TickProfile& p, bool by_folder) {
  RefreshEnv env = machine_refresh_env(p.profile);
  env.scan = [&p, by_folder](kavel::platform::ProcessTable& table) {
    ProcScan scan = scan_processes(table);
    for (int i = 0; i < kLive; ++i) {
      const ProcessId pid = kFirstLivePid + static_cast<ProcessId>(i);
      if (by_folder) {
        scan.claude_by_folder.push_back(ProcEntry{"C:\\work\\app" + std::to_string(6 + i), pid});
      } else {
        scan.claude_by_path.push_back(ProcEntry{p.live[static_cast<std::size_t>(i)], pid});
      }
      scan.terminal_by_pid[pid] = "";
    }
    return scan;
  };
  return env;
}

void BM_SteadyTick(benchmark::State& state) {
  const TickProfile& p = tick_profile();
  const RefreshEnv env = tick_env(p, state.range(0) != 0);
  RefreshState refresh;
  (void)build_ui_state(refresh, env);  // the first tick fills the statistics cache
  std::size_t rows = 0;
  for (auto _ : state) {
    TickResult result = build_ui_state(refresh, env);
    rows = result.state.sessions.size();
    benchmark::DoNotOptimize(result);
  }
  if (rows != kLive) state.SkipWithError("wrong number of rows");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["stats_cache_entries"] = static_cast<double>(refresh.stats_cache.size());
}

void BM_ProcessScan(benchmark::State& state) {
  kavel::platform::ProcessTable table;
  for (auto _ : state) {
    ProcScan scan = scan_processes(table);
    benchmark::DoNotOptimize(scan);
  }
  state.counters["processes"] = static_cast<double>(table.processes().size());
}

// The statistics pass of a steady tick, with what it cost: no file is read, each entry is listed once.
void BM_SteadyStats(benchmark::State& state) {
  const TickProfile& p = tick_profile();
  StatsCache cache;
  (void)collect_stats(cache, p.profile, Clock::now());
  StatsIo io;
  for (auto _ : state) {
    io = {};
    Stats stats = collect_stats(cache, p.profile, Clock::now(), &io);
    benchmark::DoNotOptimize(stats);
  }
  if (io.files_read != 0 || io.bytes_read != 0) state.SkipWithError("a steady pass read a file");
  state.counters["listing_entries"] = static_cast<double>(io.listing_entries);
  state.counters["counted_files"] = static_cast<double>(cache.size());
  state.counters["files_read"] = static_cast<double>(io.files_read);
  state.counters["bytes_read"] = static_cast<double>(io.bytes_read);
}

// The floor: listing the same folders as the statistics pass does, and nothing else.
void BM_StatsListingOnly(benchmark::State& state) {
  const TickProfile& p = tick_profile();
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    for (const fs::path& root : {p.profile / ".claude" / "projects", p.profile / ".codex" / "sessions"}) {
      kavel::platform::walk_folders(root, 8, [&](const kavel::platform::FolderEntry&) { ++entries; });
    }
    benchmark::DoNotOptimize(entries);
  }
  state.counters["listing_entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_SteadyTick)->ArgName("by_folder")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyStats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsListingOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
