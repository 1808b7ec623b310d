// The poller between ticks sleeps: the real poller thread (`spawn_state_poller`, on the machine's own
// process table) runs for a minute against a profile where nothing happens, and the program's CPU time
// over that minute is read. The thread never ends, so each run has a child process of its own, and the
// minute starts after the first tick, whose cold statistics pass is not what an idle machine pays.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "control/mode_memory.h"
#include "large_profile.h"
#include "monitor/refresh.h"
#include "util/guarded.h"

namespace {

namespace fs = std::filesystem;
using namespace kavel::monitor;
using std::chrono::seconds;

constexpr seconds kIdleSpan{60};

struct IdleRun {
  double cpu_seconds = 0;
  double wall_seconds = 0;
  int ticks = 0;
  bool ok = false;
};

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// In the child: the poller, its first tick, then a minute of ticks and sleeps.
[[noreturn]] void run_poller_child(const fs::path& profile, int out) {
  auto ticks = std::make_shared<std::atomic<int>>(0);
  const StateEmitter emit = [ticks](std::string_view, std::string) {
    ticks->fetch_add(1);
    return kavel::Status{};
  };
  IdleRun run;
  if (spawn_state_poller(std::make_shared<kavel::Guarded<UiState>>(), std::make_shared<kavel::Guarded<ProcIndex>>(),
                         emit, profile, kavel::control::mode_memory())) {
    while (ticks->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int first = ticks->load();
    const double cpu = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kIdleSpan);
    run.cpu_seconds = process_cpu_seconds() - cpu;
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ticks = ticks->load() - first;
    run.ok = true;
  }
  const ssize_t written = ::write(out, &run, sizeof run);
  ::_exit(written == static_cast<ssize_t>(sizeof run) ? 0 : 1);
}

IdleRun run_idle(const fs::path& profile) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    run_poller_child(profile, fds[1]);
  }
  ::close(fds[1]);
  IdleRun run;
  if (child < 0 || ::read(fds[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = {};
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return run;
}

void report(benchmark::State& state, const fs::path& profile) {
  for (auto _ : state) {
    const IdleRun run = run_idle(profile);
    if (!run.ok) {
      state.SkipWithError("the poller did not run");
      return;
    }
    state.SetIterationTime(run.wall_seconds);
    state.counters["cpu_s"] = run.cpu_seconds;
    state.counters["cpu_pct"] = run.cpu_seconds / run.wall_seconds * 100.0;
    state.counters["ticks"] = run.ticks;
    state.counters["cpu_ms_per_tick"] = run.ticks > 0 ? run.cpu_seconds * 1000.0 / run.ticks : 0.0;
  }
}

// No agent files at all: what the process scan and the empty look-ups cost.
void BM_IdlePoller_EmptyProfile(benchmark::State& state) {
  const kavel::bench::TempRoot root("kavel-idle-bench-empty");
  report(state, root.path);
}

// The large profile (5,000 old and 30 recent transcripts in 200 folders), nothing written meanwhile.
void BM_IdlePoller_LargeProfile(benchmark::State& state) {
  const kavel::bench::TempRoot root("kavel-idle-bench-large");
  kavel::bench::make_large_profile(root.path, true);
  report(state, root.path);
}

BENCHMARK(BM_IdlePoller_EmptyProfile)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePoller_LargeProfile)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
