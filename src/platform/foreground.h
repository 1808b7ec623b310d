#pragma once
// Which application comes to the front: the system's foreground-change source, watched from a thread
// that runs the source's message loop, and what the system says about the executable behind it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.h"

namespace kavel::platform {

enum class ForegroundEnd {
  // The system offers no foreground-change source: the hook cannot be installed, there is no display,
  // or the window manager does not say which window is active.
  unavailable,
  // The message loop ended: stop() was called or the system ended it.
  ended,
};

class ForegroundSource {
 public:
  ForegroundSource();
  ~ForegroundSource();
  ForegroundSource(const ForegroundSource&) = delete;
  ForegroundSource& operator=(const ForegroundSource&) = delete;

  // Installs the source for the calling thread and runs that thread's message loop until it ends,
  // calling `changed` on this thread with the process owning each window that comes to the front, or
  // with nothing when what comes to the front names no process of this machine (on X: a window without
  // _NET_WM_PID, another machine's window, or the bare desktop). Never called for this process's own
  // windows. `changed` must not throw. One run at a time; a run after stop() ends at once.
  ForegroundEnd run(const std::function<void(std::optional<ProcessId> owner)>& changed);

  // Ends the run's message loop soon after; from any thread, before or during the run.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The full path of the executable a process runs, as text with whatever is not valid Unicode replaced
// by U+FFFD; nothing when the process cannot be opened or its path cannot be read (on Windows, a path
// longer than 1024 UTF-16 units included).
std::optional<std::string> process_image_path(ProcessId pid);

// The file description an executable's version resource holds for its first translation, without
// trailing NUL characters; nothing when the file has no such resource, table or description, or the
// resource is damaged. Linux executables carry none.
std::optional<std::string> file_description(std::string_view image_path);

}  // namespace kavel::platform
