// The daemon's reply line on arbitrary bytes, cut into arbitrary reads: the line reader, the reply
// parser, the refusal decoder and the job list must never crash, and a reply counts as done only
// when it says so.
// fuzz-sources: src/ipc/control_pipe.cpp src/ipc/daemon_files.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/paths.cpp src/util/time.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp src/platform/linux/folders.cpp
// fuzz-sources: src/platform/folder_walk.cpp src/platform/linux/daemon_pipe.cpp
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ipc/control_pipe.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the bytes arrive: in pieces of 1 to 256 bytes.
  const std::size_t piece = std::size_t{data[0]} + 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const kavel::ipc::ReadFn read = [&](char* out, std::size_t max) {
    const std::size_t n = std::min({max, piece, rest.size()});
    std::memcpy(out, rest.data(), n);
    rest.remove_prefix(n);
    return n;
  };
  const auto line = kavel::ipc::read_daemon_line(read);
  if (!line) return 0;
  check(kavel::text::is_valid_utf8(*line));
  check(line->find('\n') == std::string::npos);
  const auto reply = kavel::ipc::parse_daemon_reply(*line);
  if (!reply) return 0;
  const auto outcome = kavel::ipc::decode_daemon_reply(*reply);
  const auto ok = kavel::json::get_bool(*reply, "ok");
  check(outcome.is_done() == (ok == true));
  check(kavel::text::is_valid_utf8(outcome.message));
  (void)kavel::ipc::tempo_from_list_reply(*reply, "3f2a9c1b");
  return 0;
}
