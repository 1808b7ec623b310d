#include "platform/system.h"

#include <xcb/xcb.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folders.h"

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

// /sys/class/power_supply: entries of type "Mains" say whether the machine is on mains power, entries of
// type "Battery" give the charge. Mapped onto the Windows values so that one rule reads both.
std::optional<PowerStatus> power_status() {
  const std::filesystem::path root = "/sys/class/power_supply";
  auto entries = list_folder(root);
  PowerStatus status;
  status.battery_flag = 128;  // no system battery until one is found
  if (!entries) return status;
  bool mains_seen = false;
  bool online = false;
  for (const FolderEntry& e : *entries) {
    const auto type = read_line(e.path / "type");
    if (!type) continue;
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

struct ForegroundQuery::State {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t active_window = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;
};

ForegroundQuery::ForegroundQuery() : state_(new State) {}

ForegroundQuery::~ForegroundQuery() {
  if (state_->conn != nullptr) xcb_disconnect(state_->conn);
  delete state_;
}

namespace {

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  if (r == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = r->atom;
  std::free(r);
  return atom;
}

// One 32-bit value of a window property; errors (a window that just closed) come back as nothing.
std::optional<std::uint32_t> read_card(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  if (prop == XCB_ATOM_NONE) return std::nullopt;
  xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1), nullptr);
  if (r == nullptr) return std::nullopt;
  std::optional<std::uint32_t> v;
  if (r->format == 32 && xcb_get_property_value_length(r) == 4) {
    v = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
  }
  std::free(r);
  return v;
}

}  // namespace

// What X offers: the window manager's _NET_ACTIVE_WINDOW and that window's _NET_WM_PID.
std::optional<std::uint32_t> ForegroundQuery::foreground_process_id() {
  if (state_->conn == nullptr) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return std::nullopt;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
      xcb_disconnect(c);
      return std::nullopt;
    }
    state_->conn = c;
    state_->root = it.data->root;
    state_->active_window = intern(c, "_NET_ACTIVE_WINDOW");
    state_->wm_pid = intern(c, "_NET_WM_PID");
  }
  if (xcb_connection_has_error(state_->conn) != 0) {
    xcb_disconnect(state_->conn);
    state_->conn = nullptr;  // the X server went away; try again on a later call
    return std::nullopt;
  }
  const auto active = read_card(state_->conn, state_->root, state_->active_window, XCB_ATOM_WINDOW);
  if (!active || *active == 0) return std::nullopt;
  const auto pid = read_card(state_->conn, *active, state_->wm_pid, XCB_ATOM_CARDINAL);
  if (!pid || *pid == 0) return std::nullopt;
  return *pid;
}

}  // namespace kavel::platform
