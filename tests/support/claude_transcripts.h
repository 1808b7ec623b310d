#pragma once
// Fixture Claude Code transcripts for tests that give a profile sessions of its own.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"
#include "util/time.h"

namespace kavel::testing {

// One finished exchange at `t`: the user asks, the assistant answers; `mode` when the turn names its
// permission mode.
inline std::string conversation(SystemTime t, const std::string& mode = "") {
  const std::string at = format_rfc3339(t);
  return "{\"type\":\"user\",\"timestamp\":\"" + at + "\",\"message\":{\"role\":\"user\",\"content\":\"Go on\"}" +
         (mode.empty() ? "" : ",\"permissionMode\":\"" + mode + "\"") + "}\n{\"type\":\"assistant\",\"timestamp\":\"" +
         at + "\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"Done.\"}]}}\n";
}

// Writes `bytes` to `p` (folders created) and dates it `modified`.
inline void write_file(const std::filesystem::path& p, const std::string& bytes, SystemTime modified) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  set_modified(p, modified);
}

}  // namespace kavel::testing
