#include "platform/linux/proc_files.h"

#include <charconv>

#include "util/text.h"

namespace kavel::platform {

// "<pid> (<name>) <state> <ppid> ..."; the name may itself hold blanks and parentheses, so it ends at the
// last ")".
bool parse_proc_stat(std::string_view stat, ProcessRecord& record) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  record.name = text::decode_utf8_lossy(stat.substr(open + 1, close - open - 1));
  std::string_view rest = stat.substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return false;
  // A process that has exited but was not yet reaped (zombie) or is being torn down is gone: it serves
  // no session any more, whatever its name.
  if (rest[1] == 'Z' || rest[1] == 'X' || rest[1] == 'x') return false;
  rest.remove_prefix(3);
  ProcessId ppid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
  if (ec != std::errc() || end == rest.data()) return false;
  if (ppid != 0) record.parent = ppid;
  return true;
}

std::vector<std::string> split_proc_strings(std::string_view bytes) {
  std::vector<std::string> args;
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    args.push_back(text::decode_utf8_lossy(bytes.substr(0, nul)));
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return args;
}

}  // namespace kavel::platform
