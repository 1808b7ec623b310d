#include "platform/foreground.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/linux/os_error.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/x11.h"
#include "util/paths.h"

namespace kavel::platform {
namespace {

using linux_os::XConnection;

// Enough for any window manager's list of supported hints.
constexpr std::uint32_t kMaxSupportedAtoms = 1u << 16;

struct FreeEvent {
  void operator()(xcb_generic_event_t* e) const { std::free(e); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// The window manager's record of the active window on X: _NET_ACTIVE_WINDOW on the root window, and
// the owner's process id in that window's _NET_WM_PID.
class ActiveWindowWatch {
 public:
  explicit ActiveWindowWatch(XConnection x)
      : x_(std::move(x)),
        supported_(x_.atom("_NET_SUPPORTED")),
        active_(x_.atom("_NET_ACTIVE_WINDOW")),
        wm_pid_(x_.atom("_NET_WM_PID")),
        host_(host_name()) {}

  // Whether the window manager keeps _NET_ACTIVE_WINDOW; if so, starts listening to its changes.
  bool install() {
    if (active_ == XCB_ATOM_NONE || wm_pid_ == XCB_ATOM_NONE) return false;
    const std::vector<std::uint32_t> hints = x_.cards(x_.root(), supported_, XCB_ATOM_ATOM, kMaxSupportedAtoms);
    if (std::find(hints.begin(), hints.end(), active_) == hints.end()) return false;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    const xcb_void_cookie_t listen =
        xcb_change_window_attributes_checked(x_.get(), x_.root(), XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t* error = xcb_request_check(x_.get(), listen);
    if (error != nullptr) {
      std::free(error);
      return false;
    }
    // Read after listening starts, so that no change falls in between.
    last_ = active_window();
    return true;
  }

  XConnection& connection() { return x_; }

  void handle(const xcb_generic_event_t& event, const std::function<void(std::optional<ProcessId>)>& changed) {
    if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return;
    const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (notify.window != x_.root() || notify.atom != active_) return;
    // Window managers also rewrite the property with the window it already names; only a different
    // window is a change. No window (the desktop itself) is remembered too, so returning to the window
    // before it counts again.
    xcb_window_t now = XCB_WINDOW_NONE;
    if (notify.state == XCB_PROPERTY_NEW_VALUE) now = active_window();
    if (now == last_) return;
    last_ = now;
    // The bare desktop, or a window that names no process of ours, is no application the cover list can
    // name; it is told all the same, or a listed application before it would still count as in front.
    if (now == XCB_WINDOW_NONE) {
      changed(std::nullopt);
      return;
    }
    const Owner owner = owner_of(now);
    if (!owner.ours) changed(owner.pid);
  }

 private:
  xcb_window_t active_window() const {
    return x_.card(x_.root(), active_, XCB_ATOM_WINDOW).value_or(std::uint32_t{XCB_WINDOW_NONE});
  }

  struct Owner {
    std::optional<ProcessId> pid;  // nothing when the window names none of this machine's processes
    bool ours = false;
  };

  Owner owner_of(xcb_window_t window) const {
    const std::optional<std::uint32_t> pid = x_.card(window, wm_pid_, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0) return {};
    // A process id names a process of the machine the client runs on; a window shown here from
    // another machine has no owner among our processes.
    const std::optional<std::string> machine = x_.text(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING);
    if (machine && !host_.empty() && *machine != host_) return {};
    return {*pid, *pid == current_process_id()};
  }

  XConnection x_;
  xcb_atom_t supported_;
  xcb_atom_t active_;
  xcb_atom_t wm_pid_;
  std::string host_;
  xcb_window_t last_ = XCB_WINDOW_NONE;
};

}  // namespace

struct ForegroundSource::State {
  std::atomic<bool> stop_requested{false};
  linux_os::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

ForegroundSource::ForegroundSource() : state_(std::make_unique<State>()) {}
ForegroundSource::~ForegroundSource() = default;

ForegroundEnd ForegroundSource::run(const std::function<void(std::optional<ProcessId>)>& changed) {
  if (!state_->wake.valid()) return ForegroundEnd::unavailable;
  std::optional<XConnection> x = XConnection::open();
  if (!x) return ForegroundEnd::unavailable;
  ActiveWindowWatch watch(std::move(*x));
  if (!watch.install()) return ForegroundEnd::unavailable;

  xcb_connection_t* c = watch.connection().get();
  const int x_fd = xcb_get_file_descriptor(c);
  while (true) {
    // Events already read (while waiting for replies, too) are taken first; poll() sees only new data.
    while (Event event{xcb_poll_for_event(c)}) watch.handle(*event, changed);
    if (watch.connection().broken() || state_->stop_requested.load()) return ForegroundEnd::ended;
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {state_->wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return ForegroundEnd::ended;
    if (fds[1].revents != 0) return ForegroundEnd::ended;
  }
}

void ForegroundSource::stop() {
  state_->stop_requested.store(true);
  const std::uint64_t one = 1;
  if (state_->wake.valid() && ::write(state_->wake.get(), &one, sizeof one) < 0) {
    // Nothing more can be done; the loop still sees the flag the next time it wakes.
  }
}

std::optional<std::string> process_image_path(ProcessId pid) {
  const std::optional<std::string> exe = read_executable_link("/proc/" + std::to_string(pid) + "/exe");
  if (!exe || exe->empty()) return std::nullopt;
  return path_to_utf8(std::filesystem::path(*exe));
}

std::optional<std::string> file_description(std::string_view) { return std::nullopt; }

}  // namespace kavel::platform
