// The daemon's files as another program may leave them: pipe.key, control.key, roster.json and a job's
// state.json, from one input cut at each byte 0x1E. Reading them must never crash; a key is given only
// as exactly its number of hex digits, a job's name only trimmed and never empty, a session counts as
// the daemon's exactly when the roster lists its job, and the roster's socket names are checked for
// what they name without harm.
// fuzz-sources: src/ipc/daemon_files.cpp src/platform/linux/daemon_pipe.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/paths.cpp src/util/time.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp src/platform/linux/folders.cpp
// fuzz-sources: src/platform/folder_walk.cpp
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_profile.h"
#include "ipc/daemon_files.h"
#include "platform/daemon_pipe.h"
#include "util/text.h"

namespace {

namespace ipc = kavel::ipc;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_key(const std::optional<std::string>& key, std::size_t length) {
  if (!key) return;
  check(key->size() == length);
  for (char c : *key) check(kavel::text::is_ascii_hex_digit(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto files = kavel::fuzz::pieces(input, 4);
  const char* const names[] = {".claude/daemon/pipe.key", ".claude/daemon/control.key", ".claude/daemon/roster.json",
                               ".claude/jobs/3f2a9c1b/state.json"};
  for (std::size_t i = 0; i < 4; ++i) kavel::fuzz::write_profile_file(names[i], i < files.size() ? files[i] : "");
  const auto& profile = kavel::fuzz::fuzz_profile();
  const std::string session = (profile / ".claude/projects/-w/3f2a9c1b-1c2d-4e5f-8a9b-0123456789ab.jsonl").string();

  check_key(ipc::read_daemon_key(profile, ipc::kPipeKeyFile, ipc::kPipeKeyLength), ipc::kPipeKeyLength);
  check_key(ipc::read_daemon_key(profile, ipc::kControlKeyFile, ipc::kControlKeyLength), ipc::kControlKeyLength);
  (void)ipc::job_tempo(profile, session);
  check(ipc::is_daemon_session(profile, session) == ipc::read_roster(profile, "3f2a9c1b").has_value());

  ipc::JobNameCache names_cache;  // a fresh cache: the file changed within the clock's resolution
  if (const auto name = names_cache.name(profile, session)) {
    check(!name->empty() && kavel::text::trim(*name) == *name && kavel::text::is_valid_utf8(*name));
  }

  kavel::platform::ControlPipeClues clues;
  clues.worker_sockets = ipc::roster_pty_sockets(profile);
  for (const std::string& sock : clues.worker_sockets) (void)kavel::platform::check_pty_socket_name(sock);
  (void)kavel::platform::control_pipe_name(clues);
  return 0;
}
