// Claude Code's live-session registry as other programs leave it: up to eight files in .claude/sessions
// from one input cut at each byte 0x1E. Reading them must never crash; every session id it gives is
// lower-cased and comes with the status its file holds, and the idle test says idle only for a session
// the registry calls exactly "idle".
// fuzz-sources: src/monitor/registry.cpp src/ipc/control_pipe.cpp src/ipc/daemon_files.cpp
// fuzz-sources: src/platform/linux/daemon_pipe.cpp src/platform/folder_walk.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/paths.cpp src/util/time.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp src/platform/linux/folders.cpp
// fuzz-sources: src/monitor/live_keys.cpp src/monitor/path_keys.cpp
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_profile.h"
#include "monitor/registry.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool lower_case(std::string_view s) { return s.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto& profile = kavel::fuzz::fuzz_profile();
  const auto files = kavel::fuzz::pieces(input, 8);
  // Every file of the folder is written, those of no piece empty, which no reader takes for a session.
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string_view bytes = i < files.size() ? files[i] : std::string_view();
    kavel::fuzz::write_profile_file(".claude/sessions/" + std::to_string(i) + ".json", bytes);
  }
  const kavel::monitor::SessionRegistry registry = kavel::monitor::read_session_registry(profile);
  check(registry.size() <= files.size());
  for (const auto& [id, status] : registry) {
    check(lower_case(id));
    const bool idle = kavel::monitor::check_session_idle(id, false, registry, kavel::ipc::Tempo::Idle);
    check(idle == (status == "idle"));
    check(!kavel::monitor::check_session_idle(id, true, registry, kavel::ipc::Tempo::Idle));
  }
  // Row ids are paths the program made, but their file names come from the agents' folders.
  for (const std::string_view piece : files) check(lower_case(kavel::monitor::registry_session_id(piece)));
  return 0;
}
