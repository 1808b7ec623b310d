#include "platform/system.h"


#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folders.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/x11.h"

namespace kavel::platform {
namespace {

std::optional<std::string> read_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

// Entries of type "Mains" say whether the machine is on mains power, entries of type "Battery" give the
// charge. Mapped onto the Windows values so that one rule reads both. Supplies of scope "Device" belong
// to a peripheral (a wireless mouse's or headset's battery), not to the machine, which the Windows
// status never reports either; they are passed over.
std::optional<PowerStatus> linux_os::power_status_from(const std::filesystem::path& root) {
  auto entries = list_folder(root);
  PowerStatus status;
  status.battery_flag = 128;  // no system battery until one is found
  if (!entries) return status;
  bool mains_seen = false;
  bool online = false;
  for (const FolderEntry& e : *entries) {
    const auto type = read_line(e.path / "type");
    if (!type) continue;
    if (read_line(e.path / "scope") == std::optional<std::string>("Device")) continue;
    if (*type == "Mains") {
      mains_seen = true;
      if (read_line(e.path / "online") == std::optional<std::string>("1")) online = true;
    } else if (*type == "Battery" && status.battery_flag == 128) {
      if (read_line(e.path / "present") == std::optional<std::string>("0")) continue;
      status.battery_flag = 0;
      if (auto cap = read_line(e.path / "capacity")) {
        int v = -1;
        const auto res = std::from_chars(cap->data(), cap->data() + cap->size(), v);
        if (res.ec == std::errc() && v >= 0 && v <= 100) status.battery_life_percent = static_cast<std::uint8_t>(v);
      }
      if (!mains_seen) {
        if (auto st = read_line(e.path / "status"); st && (*st == "Charging" || *st == "Full")) online = true;
      }
    }
  }
  if (mains_seen || status.battery_flag != 128) status.ac_line_status = online ? 1 : 0;
  return status;
}

std::optional<PowerStatus> power_status() { return linux_os::power_status_from("/sys/class/power_supply"); }

struct ForegroundQuery::State {
  std::optional<linux_os::XConnection> x;
  xcb_atom_t active_window = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;
};

ForegroundQuery::ForegroundQuery() : state_(new State) {}

ForegroundQuery::~ForegroundQuery() { delete state_; }

// What X offers: the window manager's _NET_ACTIVE_WINDOW and that window's _NET_WM_PID. Errors (a
// window that just closed) come back as nothing, never as a fatal X error.
std::optional<std::uint32_t> ForegroundQuery::foreground_process_id() {
  if (state_->x && state_->x->broken()) state_->x.reset();  // the server went away; try again later
  if (!state_->x) {
    state_->x = linux_os::XConnection::open();
    if (!state_->x) return std::nullopt;
    state_->active_window = state_->x->atom("_NET_ACTIVE_WINDOW");
    state_->wm_pid = state_->x->atom("_NET_WM_PID");
  }
  const auto active = state_->x->card(state_->x->root(), state_->active_window, XCB_ATOM_WINDOW);
  if (!active || *active == 0) return std::nullopt;
  const auto pid = state_->x->card(*active, state_->wm_pid, XCB_ATOM_CARDINAL);
  if (!pid || *pid == 0) return std::nullopt;
  return *pid;
}

}  // namespace kavel::platform
