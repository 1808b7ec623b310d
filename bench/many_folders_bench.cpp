// Steady ticks of the poller over a profile of 100,000 project folders, each holding one transcript older
// than a week (so nothing is opened, only listed), as a machine looks after years of use. What counts is the
// share of one core the poller takes when it ticks every 3 seconds over such a profile: the CPU time of a
// tick over the tick's period (its own time plus the pause). The ticks run in runs of 40, so a run holds
// two whole rounds of the checks that list every kept folder again once in 20 ticks. Beside the share:
// the median and the dearest tick, the peak memory and the memory held once the ticks are done.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "large_profile.h"
#include "monitor/refresh.h"

namespace {

namespace fs = std::filesystem;
using namespace kavel::monitor;

constexpr int kFolders = 100'000;

struct ManyFolders {
  kavel::bench::TempRoot root{"kavel-many-folders-bench"};
  fs::path profile = root.path / "profile";

  ManyFolders() {
    const fs::path projects = profile / ".claude" / "projects";
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours{24 * 9};
    for (int i = 0; i < kFolders; ++i) {
      const fs::path folder = projects / ("C--work-p" + std::to_string(i));
      fs::create_directories(folder);
      const fs::path file = folder / "old.jsonl";
      std::ofstream(file, std::ios::binary) << "{\"type\":\"user\",\"timestamp\":\"2025-01-01T00:00:00Z\"}\n";
      fs::last_write_time(file, old);
    }
  }
};

// The memory the process holds now, in MiB (what stays once the peak of a tick has passed).
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_TickOverManyFolders(benchmark::State& state) {
  static const ManyFolders profile;
  const RefreshEnv env = machine_refresh_env(profile.profile);
  RefreshState refresh;
  (void)build_ui_state(refresh, env);  // the first tick builds whatever later ticks keep
  double cpu = 0;
  double wall = 0;
  std::vector<double> tick_cpu;
  for (auto _ : state) {
    const double cpu_start = thread_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    TickResult result = build_ui_state(refresh, env);
    benchmark::DoNotOptimize(result);
    tick_cpu.push_back(thread_cpu_seconds() - cpu_start);
    cpu += tick_cpu.back();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  }
  // The median is a tick that reuses what it kept; the dearest is one that lists everything again.
  std::sort(tick_cpu.begin(), tick_cpu.end());
  state.counters["median_tick_cpu_ms"] = tick_cpu[tick_cpu.size() / 2] * 1000.0;
  state.counters["dearest_tick_cpu_ms"] = tick_cpu.back() * 1000.0;
  const double ticks = static_cast<double>(state.iterations());
  const double period = std::chrono::duration<double>(kTickPause).count() + wall / ticks;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["cpu_ms_per_tick"] = cpu / ticks * 1000.0;
  state.counters["core_pct"] = cpu / ticks / period * 100.0;
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["rss_mib"] = resident_mib();
  double load[3] = {};
  (void)::getloadavg(load, 3);
  state.counters["load_1m"] = load[0];
}

BENCHMARK(BM_TickOverManyFolders)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
