#pragma once
// The machine's process table: every running process with its executable name, parent and (when asked)
// its argument list, image path and logon session; another process's working folder; ending a process.
// Texts are UTF-8, with whatever the system gives that is not valid Unicode replaced by U+FFFD.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/result.h"

namespace kavel::platform {

using ProcessId = std::uint32_t;

// What a refresh reads besides ids, names and parents. Each costs a look into every process, so callers
// ask only for what they use.
struct ProcessQuery {
  bool arguments = false;
  bool image_paths = false;
  bool logon_sessions = false;
  bool owners = false;
  bool desktops = false;
  bool start_times = false;
  // Each process's controlling terminal (read where the system has such a thing).
  bool terminals = false;
  // When given, only the processes whose name it accepts are looked into for the above; the others have
  // their id, name and parent alone.
  bool (*look_into)(std::string_view name) = nullptr;
};

// When a process started. An id is given again once its process has gone: the start tells the two apart.
struct ProcessStart {
  // The start as the system's own process table counts it: on Linux clock ticks since boot (field 22 of
  // /proc/<pid>/stat); nothing on Windows, whose table counts none.
  std::optional<std::uint64_t> boot_ticks;
  // The start as a time of day, in whole milliseconds since 1970 (UTC): on Windows the creation time;
  // nothing on Linux, where it could only be worked out from a boot time the clock's steps move.
  std::optional<std::int64_t> unix_ms;
  bool operator==(const ProcessStart&) const = default;
};

struct ProcessRecord {
  ProcessId pid = 0;
  std::optional<ProcessId> parent;  // none for processes without one (parent id 0)
  // The executable file name as the system lists it ("claude.exe" on Windows; on Linux the kernel's
  // name for the process, which is at most 15 bytes of the file name the process was started by).
  std::string name;
  // The command line split into arguments, the program first. Empty when not asked for or when the
  // process could not be read (access denied, another architecture).
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> image_path;
  // The login the process belongs to (the Windows session; on Linux, the user), to be compared with
  // current_logon_session().
  std::optional<std::uint64_t> logon_session;
  // Another user's process, or one of another logon session (when owners were asked for). What other
  // people run decides nothing about this user's sessions, whatever it names on its command line.
  bool foreign = false;
  // Where one login may have several desktops, the one the process shows its windows on, to be compared
  // with current_desktop(): on Linux its X display (display_key of DISPLAY in the environment it was
  // started with; "" when it had none). Nothing when not asked for, not readable, or on Windows, where
  // the logon session is the desktop.
  std::optional<std::string> desktop;
  // When asked for and readable.
  std::optional<ProcessStart> start = std::nullopt;
  // The device of the process's controlling terminal, 0 when it has none; nothing when not asked for or
  // where the system has no such thing (Windows: a console is not a process's terminal in this sense).
  // A terminal program opens one of its own for each tab or pane and gives it to the shell there.
  std::optional<std::uint64_t> controlling_terminal = std::nullopt;
  bool operator==(const ProcessRecord&) const = default;
};

// What tells, from the one small look a refresh takes at every process, that a process listed before is
// still the same process running the same program with the same argument list: when it started (a
// reused id starts later), and marks that starting another program sets anew (on Linux the addresses
// of its stack and of its argument area). `known` is false where the backend reads no such thing.
struct ProcessStamp {
  bool known = false;
  std::uint64_t start = 0;
  std::uint64_t marks[3] = {};
  bool operator==(const ProcessStamp&) const = default;
};

// A table refreshed every few seconds keeps, for every 20th refresh, what it has read of each process.
inline constexpr std::uint64_t kProcessRereadEvery = 20;

class ProcessTable {
 public:
  ProcessTable() = default;
  // A table holding exactly these processes, in this order.
  explicit ProcessTable(std::vector<ProcessRecord> processes);

  // Replaces the contents with every process running now; processes that end while they are being
  // read are left out. The argument list of a process the last refresh read it for, with the same name
  // and stamp, is taken from there instead of being read again; every 20th refresh reads them all.
  void refresh(const ProcessQuery& query);

  // In the order the system lists them.
  const std::vector<ProcessRecord>& processes() const { return processes_; }
  const ProcessRecord* find(ProcessId pid) const;
  // The record of `pid` when the last refresh read its arguments and saw it with this name and stamp.
  const ProcessRecord* same_process(ProcessId pid, std::string_view name, const ProcessStamp& stamp) const;

 private:
  void index();
  std::vector<ProcessRecord> processes_;
  std::vector<ProcessStamp> stamps_;  // beside processes_, when refreshed
  std::unordered_map<ProcessId, std::size_t> by_pid_;
  bool arguments_read_ = false;
  std::uint64_t refreshes_ = 0;
};

// Every running process, as ProcessTable::refresh reads them.
std::vector<ProcessRecord> list_processes(const ProcessQuery& query);

struct ProcessListing {
  std::vector<ProcessRecord> processes;
  std::vector<ProcessStamp> stamps;  // one per process
};
// The same, with each process's stamp; a process that `earlier` holds as the same process takes its
// arguments from there unread.
ProcessListing list_processes(const ProcessQuery& query, const ProcessTable* earlier);

// The folder another process works in, without trailing "\" or "/"; nothing when it cannot be read
// or is empty.
std::optional<std::string> read_working_folder(ProcessId pid);

// Ends a process at once, without its cooperation.
Status end_process(ProcessId pid);

ProcessId current_process_id();
std::optional<std::uint64_t> current_logon_session();
// This process's desktop as ProcessRecord::desktop has it; nothing where the logon session is the desktop.
std::optional<std::string> current_desktop();

// An X display name ("[host]:display[.screen]") reduced to the display it names: the screen is dropped
// and "unix" is the local host, so ":0", ":0.0" and "unix:0" are one display. Text that is no display
// name stays as it is.
std::string display_key(std::string_view display);

// Whether a process belongs to someone else, from what could be read of it: one of another logon
// session is, and so is one whose token names another user. What cannot be read counts as this user's:
// an agent this user started elevated lets its token be read by the elevated only, and it is still ours.
bool is_foreign_process(std::optional<std::uint32_t> own_session, std::optional<std::uint32_t> session,
                        std::optional<bool> same_user);

// The working-folder text a backend read, with trailing separators removed; nothing when that leaves
// it empty.
std::optional<std::string> working_folder_from_text(std::string folder);

}  // namespace kavel::platform
