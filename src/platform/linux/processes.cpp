#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/linux/os_error.h"
#include "platform/linux/proc_files.h"
#include "util/text.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;

// The whole of a /proc file; errno on failure. ESRCH and ENOENT mean the process has gone.
Result<std::string> read_proc_file(const std::string& path, int& err) {
  linux_os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    err = errno;
    return linux_os::errno_error(err);
  }
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return linux_os::errno_error(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool gone(int err) { return err == ESRCH || err == ENOENT; }

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= 1 << 20) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// The X display a process was started for, from the NUL-separated environment it was started with.
std::string display_of(std::string_view env) {
  constexpr std::string_view kDisplay = "DISPLAY=";
  for (const std::string& var : split_proc_strings(env)) {
    if (var.starts_with(kDisplay)) return display_key(std::string_view(var).substr(kDisplay.size()));
  }
  return {};
}

std::optional<ProcessId> parse_pid(const std::string& name) {
  ProcessId pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return pid;
}

}  // namespace

std::vector<ProcessRecord> list_processes(const ProcessQuery& query) {
  std::vector<ProcessRecord> out;
  const uid_t own_uid = ::geteuid();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<ProcessId> pid = parse_pid(it->path().filename().string());
    if (!pid) continue;
    const std::string dir = "/proc/" + std::to_string(*pid);
    ProcessRecord record;
    record.pid = *pid;
    int err = 0;
    const Result<std::string> stat = read_proc_file(dir + "/stat", err);
    if (!stat.ok() || !parse_proc_stat(*stat, record)) continue;
    if (query.arguments) {
      const Result<std::string> cmdline = read_proc_file(dir + "/cmdline", err);
      if (cmdline.ok()) {
        record.arguments = split_proc_strings(*cmdline);
      } else if (gone(err)) {
        continue;
      }
    }
    if (query.image_paths) {
      if (std::optional<std::string> exe = read_link(dir + "/exe")) record.image_path = fs::path(*exe);
    }
    if (query.logon_sessions || query.owners) {
      // The owner of a process's /proc folder is the user it runs as.
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0) {
        if (query.logon_sessions) record.logon_session = st.st_uid;
        if (query.owners) record.foreign = st.st_uid != own_uid;
      } else if (gone(errno)) {
        continue;
      }
    }
    if (query.desktops) {
      const Result<std::string> env = read_proc_file(dir + "/environ", err);
      if (env.ok()) record.desktop = display_of(*env);
    }
    out.push_back(std::move(record));
  }
  return out;
}

std::optional<std::string> read_working_folder(ProcessId pid) {
  std::optional<std::string> link = read_link("/proc/" + std::to_string(pid) + "/cwd");
  if (!link) return std::nullopt;
  return working_folder_from_text(text::decode_utf8_lossy(*link));
}

Status end_process(ProcessId pid) {
  // kill() reads 0 as "my process group" and negative ids as groups or everyone: only a real id may pass.
  if (pid == 0 || pid > static_cast<ProcessId>(INT_MAX)) return linux_os::errno_error(ESRCH);
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return linux_os::errno_error();
  return Status::success();
}

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

std::optional<std::uint64_t> current_logon_session() { return static_cast<std::uint64_t>(::geteuid()); }

std::optional<std::string> current_desktop() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display_key(display) : std::string();
}

}  // namespace kavel::platform
