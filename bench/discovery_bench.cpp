// One discovery pass over a profile with 200 project folders and 30 recent transcripts, with and
// without 5,000 old transcripts beside them. The old ones must cost their folder listing only: the
// number of tails read stays the same, and the difference in time is about what listing them costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "monitor/discovery.h"
#include "monitor/path_keys.h"
#include "platform/folders.h"
#include "util/paths.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using kavel::json::Json;
using namespace kavel::monitor;

constexpr int kProjects = 200;
constexpr int kRecent = 30;
constexpr int kOld = 5'000;

// A session's last rounds: prompts, answers with a tool call, and long tool results (about 40 KB).
std::string session_body(int n) {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", "Please fix test " + std::to_string(n)}}},
                {"timestamp", "2025-06-01T10:00:00Z"}, {"permissionMode", "default"}}
               .dump() +
           "\n";
    out += Json{{"type", "assistant"},
                {"message",
                 {{"model", "claude-opus-4-1"},
                  {"content", Json::array({{{"type", "text"}, {"text", "Looking at it now. " + std::string(400, 'w')}},
                                           {{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "/src/a.cpp"}}}}})}}},
                {"timestamp", "2025-06-01T10:00:01Z"}}
               .dump() +
           "\n";
    out += Json{{"type", "user"},
                {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", std::string(4000, 'c')}}})}}},
                {"timestamp", "2025-06-01T10:00:02Z"}}
               .dump() +
           "\n";
  }
  return out;
}

void write(const fs::path& path, const std::string& body, std::chrono::seconds age) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Two profiles made once: the recent transcripts alone, and the same with the old ones added.
struct Profiles {
  fs::path root = fs::temp_directory_path() /
                  ("kavel-discovery-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::path recent_only = root / "recent";
  fs::path with_old = root / "old";

  Profiles() {
    for (const fs::path& profile : {recent_only, with_old}) {
      const fs::path projects = profile / ".claude" / "projects";
      for (int p = 0; p < kProjects; ++p) fs::create_directories(projects / ("C--work-app" + std::to_string(p)));
      // The recent sessions sit in a few folders, as they do when a handful of projects are worked on.
      for (int i = 0; i < kRecent; ++i) {
        write(projects / ("C--work-app" + std::to_string(i % 6)) / ("recent-" + std::to_string(i) + ".jsonl"),
              session_body(i), std::chrono::seconds{60 + i});
      }
    }
    const fs::path projects = with_old / ".claude" / "projects";
    for (int i = 0; i < kOld; ++i) {
      write(projects / ("C--work-app" + std::to_string(i % kProjects)) / ("old-" + std::to_string(i) + ".jsonl"),
            session_body(i), std::chrono::hours{48 + i % 500});
    }
  }
  ~Profiles() {
    std::error_code ec;
    fs::remove_all(root, ec);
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
    for (const auto& e : *top) entries += kavel::platform::list_folder(e.path)->size();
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
