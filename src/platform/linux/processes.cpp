#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <span>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/linux/folder_entries.h"
#include "platform/linux/os_error.h"
#include "platform/linux/proc_files.h"
#include "util/text.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;

// A /proc file read whole: one read into `stack` when it fits (the kernel fills a read of these files
// as far as the buffer allows, so a short read is the whole file), the rest appended to `spill`. The
// text, or nothing with errno in `err`. ESRCH and ENOENT mean the process has gone.
std::optional<std::string_view> read_proc_file(int fd, std::span<char> stack, std::string& spill, int& err) {
  std::size_t got = 0;
  while (got < stack.size()) {
    const ssize_t n = ::read(fd, stack.data() + got, stack.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return std::nullopt;
    }
    if (n == 0) return std::string_view(stack.data(), got);
    got += static_cast<std::size_t>(n);
    if (got < stack.size()) return std::string_view(stack.data(), got);
  }
  spill.assign(stack.data(), got);
  char more[4096];
  while (true) {
    const ssize_t n = ::read(fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return std::nullopt;
    }
    if (n == 0) return std::string_view(spill);
    spill.append(more, static_cast<std::size_t>(n));
  }
}

// A file of one process's /proc folder, opened relative to /proc itself.
linux_os::UniqueFd open_proc_file(int proc, std::string_view pid, std::string_view file, int& err) {
  char rel[64];
  if (pid.size() + 1 + file.size() + 1 > sizeof rel) {
    err = ENAMETOOLONG;
    return linux_os::UniqueFd();
  }
  std::memcpy(rel, pid.data(), pid.size());
  rel[pid.size()] = '/';
  std::memcpy(rel + pid.size() + 1, file.data(), file.size());
  rel[pid.size() + 1 + file.size()] = '\0';
  linux_os::UniqueFd fd(::openat(proc, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) err = errno;
  return fd;
}

std::optional<std::string> read_whole_proc_file(int proc, std::string_view pid, std::string_view file, int& err) {
  const linux_os::UniqueFd fd = open_proc_file(proc, pid, file, err);
  if (!fd.valid()) return std::nullopt;
  char stack[4096];
  std::string spill;
  const std::optional<std::string_view> text = read_proc_file(fd.get(), stack, spill, err);
  if (!text) return std::nullopt;
  return std::string(*text);
}

bool gone(int err) { return err == ESRCH || err == ENOENT; }

// The X display a process was started for, from the NUL-separated environment it was started with.
std::string display_of(std::string_view env) {
  constexpr std::string_view kDisplay = "DISPLAY=";
  for (const std::string& var : split_proc_strings(env)) {
    if (var.starts_with(kDisplay)) return display_key(std::string_view(var).substr(kDisplay.size()));
  }
  return {};
}

std::optional<ProcessId> parse_pid(std::string_view name) {
  ProcessId pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return pid;
}

// Reads one process into `record` (its id set) and `stamp`; false when it has gone or cannot be read.
bool read_process(int proc, std::string_view pid_text, const ProcessQuery& query, const ProcessTable* earlier,
                  uid_t own_uid, ProcessRecord& record, ProcessStamp& stamp) {
  int err = 0;
  {
    const linux_os::UniqueFd fd = open_proc_file(proc, pid_text, "stat", err);
    if (!fd.valid()) return false;
    char stack[2048];
    std::string spill;
    const std::optional<std::string_view> stat = read_proc_file(fd.get(), stack, spill, err);
    if (!stat || !parse_proc_stat(*stat, record)) return false;
    if (query.terminals) record.controlling_terminal = proc_stat_terminal(*stat);
    if (query.look_into != nullptr && !query.look_into(record.name)) return true;
    (void)parse_proc_stat(*stat, record, &stamp);
    if (query.start_times && stamp.known) record.start = ProcessStart{stamp.start, std::nullopt};
    if (query.logon_sessions || query.owners) {
      // The owner of a process's /proc files is the user it runs as.
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return false;
      if (query.logon_sessions) record.logon_session = st.st_uid;
      if (query.owners) record.foreign = st.st_uid != own_uid;
    }
  }
  if (query.arguments) {
    if (const ProcessRecord* same = earlier != nullptr ? earlier->same_process(record.pid, record.name, stamp) : nullptr) {
      record.arguments = same->arguments;
    } else {
      const linux_os::UniqueFd fd = open_proc_file(proc, pid_text, "cmdline", err);
      char stack[4096];
      std::string spill;
      const std::optional<std::string_view> cmdline =
          fd.valid() ? read_proc_file(fd.get(), stack, spill, err) : std::nullopt;
      if (cmdline) {
        record.arguments = split_proc_strings(*cmdline);
      } else if (gone(err)) {
        return false;
      } else {
        stamp.known = false;  // read again next time
      }
    }
  }
  if (query.image_paths) {
    const std::string exe = "/proc/" + std::string(pid_text) + "/exe";
    if (std::optional<std::string> link = read_executable_link(exe)) record.image_path = fs::path(*link);
  }
  if (query.desktops) {
    if (const std::optional<std::string> env = read_whole_proc_file(proc, pid_text, "environ", err)) {
      record.desktop = display_of(*env);
    }
  }
  return true;
}

}  // namespace

ProcessListing list_processes(const ProcessQuery& query, const ProcessTable* earlier) {
  ProcessListing out;
  const uid_t own_uid = ::geteuid();
  const linux_os::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return out;
  alignas(dirent64) char buffer[16 * 1024];
  (void)linux_os::for_each_folder_entry(proc.get(), buffer, [&](std::string_view name) {
    const std::optional<ProcessId> pid = parse_pid(name);
    if (!pid) return;
    ProcessRecord record;
    record.pid = *pid;
    ProcessStamp stamp;
    if (!read_process(proc.get(), name, query, earlier, own_uid, record, stamp)) return;
    out.processes.push_back(std::move(record));
    out.stamps.push_back(stamp);
  });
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
