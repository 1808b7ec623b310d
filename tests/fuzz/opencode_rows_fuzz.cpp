// OpenCode's message and part rows carry JSON documents that OpenCode (or a damaged database) wrote:
// condensing them must never crash, and what it reports keeps the shapes the page relies on. The input
// is cut into rows at each byte 0x1E, each row's message and part documents split at the first 0x1F.
// fuzz-sources: src/monitor/opencode.cpp src/monitor/sqlite.cpp src/monitor/snippets.cpp
// fuzz-sources: src/monitor/transcript.cpp src/monitor/path_keys.cpp src/monitor/records.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/time.cpp src/util/paths.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp
// fuzz-sources: src/platform/sqlite_files.cpp src/platform/linux/sqlite_files.cpp
// fuzz-libs: -lsqlite3
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/opencode.h"
#include "monitor/snippets.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<kavel::monitor::OpenCodePartRow> rows;
  while (!rest.empty() && rows.size() < kavel::monitor::kOpenCodeMaxParts) {
    const std::string_view row = rest.substr(0, rest.find('\x1E'));
    const std::size_t split = row.find('\x1F');
    rows.push_back({std::string(row.substr(0, split)),
                    split == std::string_view::npos ? std::string() : std::string(row.substr(split + 1))});
    if (row.size() == rest.size()) break;
    rest.remove_prefix(row.size() + 1);
  }
  const kavel::monitor::TranscriptTail tail = kavel::monitor::opencode_tail(rows, 0);
  for (const std::string* s : {&tail.snippet, &tail.says, &tail.model, &tail.prompt, &tail.task_title, &tail.mode}) {
    check(kavel::text::is_valid_utf8(*s));
  }
  check(kavel::text::char_count(tail.snippet) <= kavel::monitor::kPreviewChars + 1);
  if (tail.current_tool) check(kavel::text::is_valid_utf8(tail.current_tool->detail));
  return 0;
}
