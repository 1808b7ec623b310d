// /proc/<pid>/stat, cmdline and environ hold what any process chose: its name (blanks and parentheses
// included), its arguments, its environment. Parsing them must never crash and gives valid text only.
// fuzz-sources: src/platform/linux/proc_files.cpp src/util/text.cpp

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/proc_files.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kavel::platform::ProcessRecord record;
  if (kavel::platform::parse_proc_stat(bytes, record)) {
    check(kavel::text::is_valid_utf8(record.name));
    check(!record.parent || *record.parent != 0);
  }
  (void)kavel::platform::proc_stat_terminal(bytes);
  const auto strings = kavel::platform::split_proc_strings(bytes);
  check(strings.size() <= static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0')) + 1);
  for (const std::string& s : strings) check(kavel::text::is_valid_utf8(s));
  return 0;
}
