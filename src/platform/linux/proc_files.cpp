#include "platform/linux/proc_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "util/text.h"

namespace kavel::platform {

namespace {

// The numeric fields of the stat line a stamp is made of, counted from 1 as the kernel documents them.
constexpr int kStartTimeField = 22;
constexpr int kStartStackField = 28;
constexpr int kArgStartField = 48;
constexpr int kArgEndField = 49;
constexpr int kTerminalField = 7;

}  // namespace

// "<pid> (<name>) <state> <ppid> ..."; the name may itself hold blanks and parentheses, so it ends at the
// last ")".
bool parse_proc_stat(std::string_view stat, ProcessRecord& record, ProcessStamp* stamp) {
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
  if (stamp == nullptr) return true;

  // The start time tells a reused id; the stack and argument addresses are set anew by every exec (and
  // read as 0 where the process may not be looked into).
  *stamp = ProcessStamp{};
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  bool start_seen = false;
  for (int field = 5; !rest.empty() && field <= kArgEndField; ++field) {
    if (rest.front() != ' ') return true;
    rest.remove_prefix(1);
    const std::size_t blank = rest.find(' ');
    const std::string_view token = rest.substr(0, blank);
    rest.remove_prefix(token.size());
    std::uint64_t value = 0;
    const auto [token_end, token_ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    const bool number = token_ec == std::errc() && token_end == token.data() + token.size();
    if (field == kStartTimeField) {
      if (!number) return true;
      stamp->start = value;
      start_seen = true;
    } else if (field == kStartStackField || field == kArgStartField || field == kArgEndField) {
      if (!number) return true;
      stamp->marks[field == kStartStackField ? 0 : field == kArgStartField ? 1 : 2] = value;
    }
  }
  stamp->known = start_seen;
  return true;
}

std::optional<std::uint64_t> proc_stat_terminal(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 to 6 (state, parent, group, session) come first, each after one blank.
  for (int field = 3; field < kTerminalField; ++field) {
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    const std::size_t blank = rest.find(' ', 1);
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank);
  }
  if (rest.empty() || rest.front() != ' ') return std::nullopt;
  rest.remove_prefix(1);
  const std::string_view token = rest.substr(0, rest.find(' '));
  // The kernel prints the device as a signed number; its bits are the device.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size() || token.empty()) return std::nullopt;
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(value));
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

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= 1 << 20) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> read_executable_link(const std::string& exe_link) {
  std::optional<std::string> target = read_link(exe_link);
  constexpr std::string_view kReplaced = " (deleted)";
  if (!target || !text::ends_with(*target, kReplaced)) return target;
  // The link itself leads to the running file, under whatever name it has now.
  struct stat running {};
  struct stat named {};
  if (::stat(exe_link.c_str(), &running) == 0 && ::stat(target->c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino) {
    return target;
  }
  target->resize(target->size() - kReplaced.size());
  return target;
}

}  // namespace kavel::platform
