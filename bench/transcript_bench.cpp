// Reading one session's transcript: the cost must not grow with the file (a 1 MB and a 1 GB
// transcript with the same head and tail cost the same), and a busy transcript is settled by its
// last few lines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "monitor/transcript.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using kavel::json::Json;

std::string stamp(int i) {
  const int s = i % 60;
  const int m = (i / 60) % 60;
  return "2025-06-01T10:" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ":" + (s < 10 ? "0" : "") +
         std::to_string(s) + ".123Z";
}

// One round of a working session: prompt, words, a tool call and its (long) result.
std::string busy_round(int i) {
  const std::string words(400, 'w');
  std::string out;
  out += Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", "Please fix test " + std::to_string(i)}}},
              {"timestamp", stamp(i)}, {"permissionMode", "acceptEdits"}}
             .dump() +
         "\n";
  out += Json{{"type", "assistant"},
              {"message",
               {{"model", "claude-opus-4-1"},
                {"content", Json::array({{{"type", "text"}, {"text", "Looking at it now. " + words}},
                                         {{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "/src/a.cpp"}}}}})}}},
              {"timestamp", stamp(i + 1)}}
             .dump() +
         "\n";
  out += Json{{"type", "user"},
              {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", std::string(3000, 'c')}}})}}},
              {"timestamp", stamp(i + 2)}}
             .dump() +
         "\n";
  return out;
}

std::string busy_block(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; i += 3) out += busy_round(i);
  return out;
}

// The last lines settle every fact: a title, the prompt, the tool call and its result.
std::string settling_lines() {
  return std::string(R"({"type":"custom-title","customTitle":"Refactor the parser"})") + "\n" +
         Json{{"type", "user"}, {"message", {{"content", "Run the tests"}}}, {"timestamp", stamp(1)}}.dump() + "\n" +
         Json{{"type", "assistant"},
              {"message",
               {{"model", "claude-opus-4-1"},
                {"content", Json::array({{{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "make test"}}}}})}}},
              {"timestamp", stamp(2)}}
             .dump() +
         "\n" +
         Json{{"type", "user"},
              {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", "ok"}}})}}},
              {"timestamp", stamp(3)}, {"permissionMode", "default"}}
             .dump() +
         "\n";
}

// A transcript of `size` bytes: a real head, a hole, a real tail. The hole is left sparse, so even
// the 1 GB file is made in an instant.
fs::path make_transcript(const fs::path& path, std::uint64_t size, const std::string& head, const std::string& tail) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
  }
  fs::resize_file(path, size - tail.size());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << tail;
  return path;
}

struct Files {
  fs::path folder;
  fs::path small;  // 1 MB
  fs::path large;  // 1 GB
  fs::path settled;
  std::string busy_tail;
  std::string settled_tail;

  Files() {
    folder = fs::temp_directory_path() / ("kavel-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    const std::string head = R"({"type":"ai-title","aiTitle":"Fix the tests"})" "\n" + busy_block(70'000);
    busy_tail = busy_block(200'000);
    small = make_transcript(folder / "small.jsonl", 1ull << 20, head, busy_tail);
    large = make_transcript(folder / "large.jsonl", 1ull << 30, head, busy_tail);
    settled_tail = busy_block(200'000) + settling_lines();
    settled = make_transcript(folder / "settled.jsonl", 1ull << 20, head, settled_tail);
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

const Files& files() {
  static const Files f;
  return f;
}

void BM_ReadTranscript_1MB(benchmark::State& state) {
  const fs::path& p = files().small;
  for (auto _ : state) benchmark::DoNotOptimize(kavel::monitor::read_transcript_tail(p));
}
void BM_ReadTranscript_1GB(benchmark::State& state) {
  const fs::path& p = files().large;
  for (auto _ : state) benchmark::DoNotOptimize(kavel::monitor::read_transcript_tail(p));
}
// A busy transcript whose newest lines settle everything: only they are parsed.
void BM_ReadTranscript_Settled(benchmark::State& state) {
  const fs::path& p = files().settled;
  for (auto _ : state) benchmark::DoNotOptimize(kavel::monitor::read_transcript_tail(p));
}
void BM_ParseTail_Settled(benchmark::State& state) {
  const std::string tail = files().settled_tail.substr(files().settled_tail.size() - kavel::monitor::kTailBytes);
  for (auto _ : state) benchmark::DoNotOptimize(kavel::monitor::parse_transcript_tail(tail));
}
// Without a custom title nothing settles, so every line of the 128 KiB tail is parsed.
void BM_ParseTail_Unsettled(benchmark::State& state) {
  const std::string tail = files().busy_tail.substr(files().busy_tail.size() - kavel::monitor::kTailBytes);
  for (auto _ : state) benchmark::DoNotOptimize(kavel::monitor::parse_transcript_tail(tail));
}

BENCHMARK(BM_ReadTranscript_1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTranscript_1GB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTranscript_Settled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTail_Settled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTail_Unsettled)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
