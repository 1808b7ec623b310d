#pragma once
// The large profile the benchmarks share: 200 project folders with 30 recent transcripts among them,
// and optionally 5,000 old ones beside them, as a machine looks after months of use.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "util/json.h"

namespace kavel::bench {

namespace fs = std::filesystem;

inline constexpr int kProjects = 200;
inline constexpr int kRecent = 30;
inline constexpr int kOld = 5'000;

inline std::string project_folder(int p) { return "C--work-app" + std::to_string(p); }

// A session's last rounds: prompts, answers with a tool call, and long tool results (about 40 KB).
inline std::string session_body(int n) {
  using json::Json;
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

// Writes a file last written `age` ago.
inline void write_file(const fs::path& path, const std::string& body, std::chrono::seconds age) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The project folders with the recent transcripts (written a minute or so ago, in a few folders, as when
// a handful of projects are worked on) and, when asked, the old ones (2 to 23 days old) spread over all.
inline void make_large_profile(const fs::path& profile, bool with_old) {
  const fs::path projects = profile / ".claude" / "projects";
  for (int p = 0; p < kProjects; ++p) fs::create_directories(projects / project_folder(p));
  for (int i = 0; i < kRecent; ++i) {
    write_file(projects / project_folder(i % 6) / ("recent-" + std::to_string(i) + ".jsonl"), session_body(i),
               std::chrono::seconds{60 + i});
  }
  if (!with_old) return;
  for (int i = 0; i < kOld; ++i) {
    write_file(projects / project_folder(i % kProjects) / ("old-" + std::to_string(i) + ".jsonl"), session_body(i),
               std::chrono::hours{48 + i % 500});
  }
}

// A folder of its own in the temporary folder, removed with everything in it at the end.
struct TempRoot {
  explicit TempRoot(const std::string& name)
      : path(fs::temp_directory_path() /
             (name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    fs::create_directories(path);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  fs::path path;
};

}  // namespace kavel::bench
