// Cold statistics over 1 GB of transcripts: the statistics cache is empty, so every transcript is
// read, but never more than its last 4 MiB. The gigabyte comes as one file, ten files or a hundred;
// each is a sparse hole followed by real message lines, one a minute over the last days, that fill
// more than the 4 MiB the pass reads.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "large_profile.h"
#include "monitor/stats.h"
#include "util/json.h"
#include "util/time.h"

namespace {

namespace fs = std::filesystem;
using kavel::Clock;
using kavel::json::Json;
using namespace kavel::monitor;

constexpr std::uint64_t kGigabyte = 1ull << 30;
constexpr std::size_t kRealTail = kStatsTailBytes + (256u << 10);

// Message lines, the newest last, one a minute going back from now: prompts and answers of a few
// hundred bytes, as transcripts hold them between the long tool results.
std::string message_lines(std::size_t bytes) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  const auto now = Clock::now();
  for (int i = 0; total < bytes; ++i) {
    const bool user = i % 2 == 0;
    std::string line = Json{{"type", user ? "user" : "assistant"},
                            {"message", {{"role", user ? "user" : "assistant"}, {"content", std::string(400, 'w')}}},
                            {"timestamp", kavel::format_rfc3339(now - std::chrono::minutes(i))}}
                           .dump() +
                       "\n";
    total += line.size();
    lines.push_back(std::move(line));
  }
  std::string out;
  out.reserve(total);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
  return out;
}

// `count` transcripts of 1 GB / `count` each, in one profile of their own.
struct BigProfile {
  kavel::bench::TempRoot root;
  fs::path profile = root.path / "profile";

  explicit BigProfile(int count) : root("kavel-stats-bench-" + std::to_string(count)) {
    const fs::path folder = profile / ".claude" / "projects" / "C--work-big";
    fs::create_directories(folder);
    const std::string tail = message_lines(kRealTail);
    const std::uint64_t size = kGigabyte / static_cast<std::uint64_t>(count);
    for (int i = 0; i < count; ++i) {
      const fs::path path = folder / ("big-" + std::to_string(i) + ".jsonl");
      { std::ofstream(path, std::ios::binary | std::ios::trunc); }
      fs::resize_file(path, size - tail.size());  // the hole
      std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    }
  }
};

void BM_ColdStats(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const BigProfile big(count);
  StatsIo io;
  Stats stats;
  for (auto _ : state) {
    io = {};
    StatsCache cache;
    stats = collect_stats(cache, big.profile, Clock::now(), &io);
    benchmark::DoNotOptimize(stats);
  }
  if (io.files_read != static_cast<std::size_t>(count)) state.SkipWithError("not every transcript was read");
  if (io.bytes_read > static_cast<std::uint64_t>(count) * kStatsTailBytes) state.SkipWithError("read past 4 MiB");
  state.counters["files"] = static_cast<double>(count);
  state.counters["bytes_on_disk"] = static_cast<double>(kGigabyte);
  state.counters["bytes_read"] = static_cast<double>(io.bytes_read);
  state.counters["MiB_read_per_file"] = static_cast<double>(io.bytes_read) / count / (1 << 20);
  state.counters["d7_pct"] = stats.d7_pct;
}

BENCHMARK(BM_ColdStats)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
