// A pty socket's frames on arbitrary bytes, then the screen they leave: the reader, the buffer's trims,
// the live mark, the screen normaliser and the banner detector must never crash, and their results
// keep their bounds.
// fuzz-sources: src/ipc/pty_exchange.cpp src/ipc/control_pipe.cpp src/ipc/daemon_files.cpp
// fuzz-sources: src/util/permission_mode.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/paths.cpp src/util/time.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp src/platform/linux/folders.cpp
// fuzz-sources: src/platform/folder_walk.cpp src/platform/linux/daemon_pipe.cpp

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ipc/pty_exchange.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view rest = all;
  const kavel::ipc::ReadFn read = [&](char* out, std::size_t max) {
    const std::size_t n = std::min({max, std::size_t{97}, rest.size()});
    std::memcpy(out, rest.data(), n);
    rest.remove_prefix(n);
    return n;
  };
  kavel::ipc::PtyShared shared;
  kavel::ipc::pty_reader(read, shared);
  check(shared.buffer.size() <= kavel::ipc::kScreenBufferLimit);
  check(shared.live_mark.load() <= shared.buffer.size());

  // The whole input as a screen, too: frames or not, it is only text to look at.
  for (std::string_view screen : {std::string_view(shared.buffer), all}) {
    const std::string visible = kavel::ipc::normalize_screen_text(screen);
    check(kavel::text::is_valid_utf8(visible));
    for (char32_t c : kavel::text::to_scalars(visible)) {
      check(!kavel::text::is_white_space(c) && c > 0x1F && (c < 0x7F || c > 0x9F) && c != 0x1B);
    }
    (void)kavel::ipc::detect_mode_banner(screen);
    check(kavel::ipc::screen_contains(screen, kavel::text::take_chars(visible, 24)) || visible.empty());
  }
  return 0;
}
