#include "platform/system.h"


#include <algorithm>
#include <charconv>
#include <cmath>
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

// A whole decimal number on the attribute's line.
template <class T>
std::optional<T> read_number(const std::filesystem::path& p) {
  const auto line = read_line(p);
  if (!line) return std::nullopt;
  long long v = 0;
  const auto res = std::from_chars(line->data(), line->data() + line->size(), v);
  if (res.ec != std::errc() || res.ptr != line->data() + line->size()) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

// Supplies of type "Mains" or "USB" (a USB-C charger included) say whether the machine is on external power;
// entries of type "Battery" give the charge. Mapped onto the Windows values so that one rule reads both.
// Supplies of scope "Device" belong to a peripheral (a wireless mouse's or headset's battery), not to the
// machine, which the Windows status never reports either; they are passed over.
//
// A machine with several batteries has one charge, as Windows reports it: what they hold together against
// what they can hold together. The machine charges when any external supply is online or any battery
// says it charges: a laptop fed through USB-C often reports its "AC" entry offline meanwhile.
std::optional<PowerStatus> linux_os::power_status_from(const std::filesystem::path& root) {
  auto entries = list_folder(root);
  PowerStatus status;
  status.battery_flag = 128;  // no system battery until one is found
  if (!entries) return status;
  bool supply_seen = false;
  bool charging = false;
  bool batteries_seen = false;
  // Energy in µWh; a battery that reports charge (µAh) instead is converted at its voltage.
  double energy_now = 0;
  double energy_full = 0;
  bool energy_known = true;
  long long percent_sum = 0;
  int percent_count = 0;
  for (const FolderEntry& entry : *entries) {
    const std::filesystem::path supply = entry.path();
    const auto type = read_line(supply / "type");
    if (!type) continue;
    if (read_line(supply / "scope") == std::optional<std::string>("Device")) continue;
    if (*type == "Mains" || *type == "USB" || type->starts_with("USB_")) {
      supply_seen = true;
      if (read_line(supply / "online") == std::optional<std::string>("1")) charging = true;
    } else if (*type == "Battery") {
      if (read_line(supply / "present") == std::optional<std::string>("0")) continue;
      batteries_seen = true;
      if (auto st = read_line(supply / "status"); st && (*st == "Charging" || *st == "Full")) charging = true;
      const std::optional<long long> capacity = read_number<long long>(supply / "capacity");
      const bool capacity_valid = capacity && *capacity >= 0 && *capacity <= 100;
      if (capacity_valid) {
        percent_sum += *capacity;
        ++percent_count;
      }
      std::optional<double> now = read_number<double>(supply / "energy_now");
      std::optional<double> full = read_number<double>(supply / "energy_full");
      if (!now || !full) {
        const std::optional<double> volts = read_number<double>(supply / "voltage_min_design");
        const std::optional<double> charge_now = read_number<double>(supply / "charge_now");
        const std::optional<double> charge_full = read_number<double>(supply / "charge_full");
        if (volts && charge_now && charge_full) {
          now = *charge_now * *volts / 1e6;
          full = *charge_full * *volts / 1e6;
        }
      }
      if (now && full && *full > 0 && *now >= 0) {
        energy_now += std::min(*now, *full);
        energy_full += *full;
      } else {
        energy_known = false;
      }
    }
  }
  if (batteries_seen) {
    status.battery_flag = 0;
    if (energy_known && energy_full > 0) {
      status.battery_life_percent = static_cast<std::uint8_t>(std::lround(energy_now / energy_full * 100));
    } else if (percent_count > 0) {
      // Without the energy of every battery they count alike.
      status.battery_life_percent =
          static_cast<std::uint8_t>(std::lround(static_cast<double>(percent_sum) / percent_count));
    }
  }
  if (supply_seen || batteries_seen) status.ac_line_status = charging ? 1 : 0;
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
