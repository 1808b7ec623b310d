// The first line of a Codex session file, as Codex (or anything else) left it: reading its identity
// must never crash, and what it keeps is text the rows can show.
// fuzz-sources: src/monitor/codex_sessions.cpp src/monitor/path_keys.cpp src/monitor/records.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/time.cpp src/util/paths.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp src/platform/folder_walk.cpp
// fuzz-sources: src/platform/linux/folders.cpp
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/codex_sessions.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  kavel::monitor::CodexSessionFile record;
  kavel::monitor::read_codex_identity(head, record);
  for (const std::optional<std::string>* field : {&record.cwd, &record.id, &record.parent_thread_id, &record.agent_nickname}) {
    if (*field && !kavel::text::is_valid_utf8(**field)) std::abort();
  }
  return 0;
}
