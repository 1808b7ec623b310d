#include "platform/daemon_pipe.h"

#include <windows.h>

#include <optional>

#include "platform/win32/os_error.h"
#include "util/text.h"

namespace kavel::platform {

struct DaemonPipe::Handle {
  win32::UniqueHandle h;
  // Set once by cancel_io and never reset: an operation begun after the cancel ends at once too, where
  // CancelIoEx alone would only end those already under way.
  win32::UniqueHandle cancelled;
  bool is_cancelled() const { return ::WaitForSingleObject(cancelled.get(), 0) == WAIT_OBJECT_0; }
};

DaemonPipe::DaemonPipe(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
DaemonPipe::~DaemonPipe() = default;

namespace {

// One overlapped operation waited for at once, so the calls block as the callers expect. The handle is
// opened for overlapped I/O because the system runs the I/O of a synchronous handle one call at a time:
// a read blocked on the reader thread would hold back every write on the worker until the daemon sent
// something.
class Overlapped {
 public:
  Overlapped() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ov_.hEvent = event_.get(); }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  bool ready() const { return event_.valid(); }
  OVERLAPPED* get() { return &ov_; }

  // Waits for the operation the call began, or for the pipe's cancel; the bytes it moved, or nothing
  // when it failed or was cancelled. A message-mode pipe hands over what fits and says more follows:
  // those bytes are good.
  std::optional<DWORD> finish(const DaemonPipe::Handle& pipe, BOOL began) {
    const HANDLE h = pipe.h.get();
    if (!began && ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) return std::nullopt;
    const HANDLE waits[2] = {ov_.hEvent, pipe.cancelled.get()};
    const bool done = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
    // The system writes into the buffer until the operation has ended, cancelled or not.
    if (!done) ::CancelIoEx(h, &ov_);
    DWORD moved = 0;
    const BOOL ok = ::GetOverlappedResult(h, &ov_, &moved, TRUE);
    if (!done) return std::nullopt;
    if (!ok && ::GetLastError() != ERROR_MORE_DATA) return std::nullopt;
    return moved;
  }

 private:
  win32::UniqueHandle event_;
  OVERLAPPED ov_{};
};

}  // namespace

Status DaemonPipe::write_all(std::string_view bytes) {
  const HANDLE h = handle_->h.get();
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    Overlapped op;
    if (!op.ready() || handle_->is_cancelled()) return make_error("write to daemon pipe failed");
    const auto written = op.finish(*handle_, ::WriteFile(h, bytes.data(), chunk, nullptr, op.get()));
    if (!written || *written == 0) return make_error("write to daemon pipe failed");
    bytes.remove_prefix(*written);
  }
  return Status::success();
}

std::size_t DaemonPipe::read_some(char* buffer, std::size_t max) {
  const HANDLE h = handle_->h.get();
  const DWORD want = max > 0x40000000u ? 0x40000000u : static_cast<DWORD>(max);
  Overlapped op;
  if (!op.ready() || handle_->is_cancelled()) return 0;
  return op.finish(*handle_, ::ReadFile(h, buffer, want, nullptr, op.get())).value_or(0);
}

// Ends a read or write blocked on another thread, and every one after it: each finishes as failed,
// which a read gives as the end of the stream.
void DaemonPipe::cancel_io() {
  ::SetEvent(handle_->cancelled.get());
  ::CancelIoEx(handle_->h.get(), nullptr);
}

Result<std::shared_ptr<DaemonPipe>> open_daemon_pipe(std::string_view name, std::chrono::milliseconds busy_wait) {
  const std::wstring wide = win32::widen(name);
  DWORD last = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Identification-level security: whoever serves this pipe name may learn who we are, but may never act
    // as us, should another program have claimed the name before the daemon.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto handle = std::make_unique<DaemonPipe::Handle>();
      handle->h = win32::UniqueHandle(h);
      handle->cancelled = win32::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!handle->cancelled.valid()) return make_error("could not open the daemon pipe: win32 error " +
                                                        std::to_string(::GetLastError()));
      return std::make_shared<DaemonPipe>(std::move(handle));
    }
    last = ::GetLastError();
    if (last != ERROR_PIPE_BUSY) break;
    if (attempt < 2) ::WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(busy_wait.count()));
  }
  switch (last) {
    case ERROR_FILE_NOT_FOUND:
      return make_error(std::string(kDaemonNotRunning));
    case ERROR_ACCESS_DENIED:
      return make_error("access denied opening the daemon pipe");
    default:
      return make_error("could not open the daemon pipe: win32 error " + std::to_string(last));
  }
}

bool daemon_names_pipes_by_key() { return true; }

Result<std::string> control_pipe_name(const ControlPipeClues& clues) {
  if (!clues.pipe_key) return make_error(std::string(kDaemonNotRunning));
  return "\\\\.\\pipe\\cc-daemon-" + *clues.pipe_key + "-control";
}

Status check_pty_socket_name(std::string_view name) {
  constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
  const Error refused = make_error(std::string(kNotADaemonPipe));
  if (name.size() <= kPrefix.size() || !text::ascii_iequals(name.substr(0, kPrefix.size()), kPrefix)) return refused;
  // The system folds "." and ".." (trailing dots and blanks dropped) and reads "/" as "\" in such
  // names, so "\\.\pipe\..\C:\x" would be a file: a pipe's own name never needs them.
  std::string_view rest = name.substr(kPrefix.size());
  if (rest.find('/') != std::string_view::npos || rest.find('\0') != std::string_view::npos) return refused;
  for (;;) {
    const std::size_t cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    if (part.find_first_not_of(". ") == std::string_view::npos) return refused;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return Status::success();
}

}  // namespace kavel::platform
