// What the diagnostics dump costs as a whole run of the program: `glimmerdeck --scan` on an empty profile
// (no agent files at all), started again and again, with the CPU time (user and system) the system
// accounts to each run. What is left then is start-up (loading and relocating the program and its
// libraries) and the process scan. The program is the one built beside this benchmark, or the one
// KAVEL_SCAN_PROGRAM names, so that another build can be measured the same way. The machine's load and
// its number of processes (each one a look the scan takes) are printed beside the figures.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "large_profile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 101;

struct Run {
  bool ok = false;
  double cpu_ms = 0;
  double minor_faults = 0;
};

Run run_scan(const std::string& program, const fs::path& profile) {
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env{"HOME=" + profile.string(), "USERPROFILE=" + profile.string(), "PATH=/usr/bin:/bin",
                               "LANG=C.UTF-8"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string scan = "--scan";
  std::string name = program;
  char* argv[] = {name.data(), scan.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&files);
  Run run;
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  run.ok = true;
  run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  run.minor_faults = static_cast<double>(usage.ru_minflt);
  return run;
}

double processes_now() {
  double n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) ++n;
  }
  return n;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void BM_ScanDumpOnEmptyProfile(benchmark::State& state) {
  const char* given = std::getenv("KAVEL_SCAN_PROGRAM");
  const std::string program = given != nullptr ? given : KAVEL_PROGRAM;
  const kavel::bench::TempRoot profile("kavel-scan-bench");
  double load[3] = {};
  (void)::getloadavg(load, 3);
  const double processes = processes_now();
  std::vector<double> cpu;
  std::vector<double> faults;
  for (auto _ : state) {
    const Run run = run_scan(program, profile.path);
    if (!run.ok) {
      state.SkipWithError("the dump did not run to its end");
      return;
    }
    cpu.push_back(run.cpu_ms);
    faults.push_back(run.minor_faults);
  }
  state.SetLabel(program);
  state.counters["cpu_ms_median"] = quantile(cpu, 0.5);
  state.counters["cpu_ms_p25"] = quantile(cpu, 0.25);
  state.counters["cpu_ms_p75"] = quantile(cpu, 0.75);
  state.counters["minor_faults"] = quantile(faults, 0.5);
  state.counters["processes"] = processes;
  state.counters["load_1m"] = load[0];
}

BENCHMARK(BM_ScanDumpOnEmptyProfile)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
