#pragma once
// Connections to Claude Code's background daemon: its control pipe and the pty socket of each job.
// On Windows these are named pipes; on Linux the daemon listens on Unix stream sockets in its runtime
// folder. Handles are synchronous (blocking); a blocked read is ended from another thread with
// cancel_io(), so a connection is shared by the threads of one exchange and closed when the last one
// lets go of it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kavel::platform {

class DaemonPipe {
 public:
  struct Handle;
  explicit DaemonPipe(std::unique_ptr<Handle> handle);
  DaemonPipe(const DaemonPipe&) = delete;
  DaemonPipe& operator=(const DaemonPipe&) = delete;
  ~DaemonPipe();

  // Every byte, or "write to daemon pipe failed". An empty buffer succeeds at once.
  Status write_all(std::string_view bytes);
  // Up to `max` bytes; 0 when the other side closed, the read failed or it was cancelled.
  std::size_t read_some(char* buffer, std::size_t max);
  // Ends I/O that another thread is blocked in, and all I/O after it: later reads give 0, later writes
  // fail.
  void cancel_io();

 private:
  std::unique_ptr<Handle> handle_;
};

inline constexpr std::chrono::milliseconds kPipeBusyWait{1000};

// Opens the pipe or socket by name. A busy pipe is waited for (up to `busy_wait` each time) and tried
// again, three attempts in all. Failures carry the system's messages: "the Claude Code daemon is not
// running", "access denied opening the daemon pipe", or "could not open the daemon pipe: ...".
Result<std::shared_ptr<DaemonPipe>> open_daemon_pipe(std::string_view name,
                                                    std::chrono::milliseconds busy_wait = kPipeBusyWait);

// Where the daemon's control pipe is. On Windows the daemon names its pipes after the key in
// `pipe.key`; on Linux it writes no such key and its control socket sits in its runtime folder, the
// folder that holds its workers' sockets.
bool daemon_names_pipes_by_key();
struct ControlPipeClues {
  std::optional<std::string> pipe_key;      // pipe.key, when the daemon writes one
  std::vector<std::string> worker_sockets;  // the roster's ptySock names
};
inline constexpr std::string_view kDaemonNotRunning = "the Claude Code daemon is not running";
// The control pipe's name; kDaemonNotRunning when the clues name none. On Linux, a runtime folder that
// other users can write to (or a parent of it inside the temporary folder) is refused with a message
// that says so.
Result<std::string> control_pipe_name(const ControlPipeClues& clues);

inline constexpr std::string_view kNotADaemonPipe = "this session's pty socket is not a pipe of the Claude Code daemon";

// A pty socket name read from the roster is used only when it names one of the daemon's pipes, so that
// a token is never written into a file or device that a file we read happens to name.
// Refused with kNotADaemonPipe, or as control_pipe_name refuses an unsafe runtime folder.
Status check_pty_socket_name(std::string_view name);

}  // namespace kavel::platform
