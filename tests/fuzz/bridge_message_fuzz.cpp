// The page's messages as the bridge reads them, on arbitrary bytes: reading must never crash; a text the
// JSON reader takes gives the id it holds and can be copied, compared and written; one it refuses (not JSON,
// or nested past its bound) is answered exactly when the structure alone still shows an id, and then with
// the bridge's own message.
// fuzz-sources: src/shell/bridge.cpp src/shell/call.cpp src/shell/assets.cpp src/shell/page_watch.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp
// fuzz-libs: -lbrotlidec
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge.h"
#include "util/json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const shell::bridge::Message m = shell::bridge::parse_message(text);
  const auto parsed = json::parse(text);
  if (parsed) {
    // Whatever the reader takes can be copied, compared and written without running out of stack.
    const json::Json copy = *parsed;
    check(copy == *parsed && !copy.dump().empty());
    const auto id = parsed->is_object() ? json::get_uint(*parsed, "id") : std::nullopt;
    check(m.id == id.value_or(0));
    if (m.id != 0 && m.problem.empty()) check(m.args.is_object() && json::get_string(*parsed, "cmd") == m.cmd);
    (void)shell::bridge::salvage_id(text);
  } else {
    check(m.id == shell::bridge::salvage_id(text).value_or(0));
    check(m.id == 0 || m.problem == shell::bridge::kUnreadableCall || m.problem == shell::bridge::kTooDeepCall);
  }
  if (m.id != 0) {
    (void)shell::bridge::settle_script(m.id, !m.problem.empty(), m.problem);
  }
  return 0;
}
