// One discovery pass over a profile with 200 project folders and 30 recent transcripts, with and
// without 5,000 old transcripts beside them. The old ones must cost their folder listing only: the
// number of tails read stays the same, and the difference in time is about what listing them costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "large_profile.h"
#include "monitor/discovery.h"
#include "monitor/path_keys.h"
#include "platform/folders.h"
#include "util/paths.h"

namespace {

namespace fs = std::filesystem;
using kavel::bench::kRecent;
using namespace kavel::monitor;

// Two profiles made once: the recent transcripts alone, and the same with the old ones added.
struct Profiles {
  kavel::bench::TempRoot root{"kavel-discovery-bench"};
  fs::path recent_only = root.path / "recent";
  fs::path with_old = root.path / "old";

  Profiles() {
    kavel::bench::make_large_profile(recent_only, false);
    kavel::bench::make_large_profile(with_old, true);
  }
};

const Profiles& profiles() {
  static const Profiles p;
  return p;
}

void run_discovery(benchmark::State& state, const fs::path& profile) {
  // One running agent names its transcript, so every transcript's path is compared with it.
  LiveSets live;
  live.live_paths = {normalize_path(kavel::path_to_utf8(profile / ".claude/projects/C--work-app0/recent-0.jsonl"))};
  DiscoveryIo io;
  for (auto _ : state) {
    io = {};
    DiscoveryEnv env;
    env.profile = profile;
    env.io = &io;
    auto sessions = discover_sessions(live, {}, env);
    benchmark::DoNotOptimize(sessions);
    if (sessions.size() != kRecent) state.SkipWithError("wrong number of sessions");
  }
  state.counters["tails_read"] = static_cast<double>(io.tails_read);
  state.counters["listing_entries"] = static_cast<double>(io.listing_entries);
  state.counters["folders_listed"] = static_cast<double>(io.folders_listed);
}

void BM_DiscoveryRecentOnly(benchmark::State& state) { run_discovery(state, profiles().recent_only); }
void BM_DiscoveryWith5000Old(benchmark::State& state) { run_discovery(state, profiles().with_old); }

// What listing the project folders costs by itself: the difference between the two profiles'
// listings is what the old transcripts may add to a discovery pass.
void run_listing(benchmark::State& state, const fs::path& profile) {
  const fs::path projects = profile / ".claude" / "projects";
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    auto top = kavel::platform::list_folder(projects);
    for (const auto& e : *top) entries += kavel::platform::list_folder(e.path())->size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["listing_entries"] = static_cast<double>(entries);
}

void BM_ListingRecentOnly(benchmark::State& state) { run_listing(state, profiles().recent_only); }
void BM_ListingWith5000Old(benchmark::State& state) { run_listing(state, profiles().with_old); }

BENCHMARK(BM_DiscoveryRecentOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoveryWith5000Old)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingRecentOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingWith5000Old)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
