#pragma once
// One notch per user: a copy that starts while another already runs hands over to it (brings the other's
// window forward) and ends. The rules are here; the system's side (the marker, windows, processes, the
// clock) comes in through InstanceSystem, so the rounds can be run against fakes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"
#include "platform/top_windows.h"

namespace kavel::startup {

inline constexpr std::string_view kInstanceMutexName = "glimmerdeck-windows-single";
inline constexpr std::string_view kNotchWindowTitle = "Kavel";
inline constexpr std::chrono::milliseconds kInstanceRoundPause{400};
inline constexpr std::chrono::milliseconds kInstanceWait{4000};

// This process, as other copies are told apart from it.
struct OwnProgram {
  platform::ProcessId pid = 0;
  std::optional<std::filesystem::path> path;  // nothing when it cannot be told
  std::optional<std::string> file_name;       // the path's last component
  std::optional<std::uint64_t> logon_session;
  // Where the system lets one login have several desktops (Linux: one per X display), the one this copy
  // shows its notch on; nothing where the logon session is the desktop (Windows). The single instance is
  // one per desktop: a copy on another one is never surfaced, waited for or ended.
  std::optional<std::string> desktop;
};

// Another running copy: another process whose executable is this program's (same path, compared
// component by component) or whose name is this program's file name. Both exact, case-sensitive.
bool is_other_instance(platform::ProcessId pid, const platform::ProcessRecord& record, const OwnProgram& own);
// Whether a process shows its windows on this copy's desktop (always, where a login has only one).
bool on_own_desktop(const platform::ProcessRecord& record, const OwnProgram& own);
// The other copies on this copy's desktop.
std::vector<platform::ProcessId> other_instance_pids(const OwnProgram& own,
                                                     const std::vector<platform::ProcessRecord>& processes);

// Whether a copy that shows no notch may be ended after the wait: only one of this user's own logon
// session and desktop (a copy on another display sees windows this one cannot, and is none of its
// business), and never one that prints the diagnostics dump, which owns no window by design.
bool may_end_copy(const platform::ProcessRecord& record, const OwnProgram& own);

struct OtherCopyWindow {
  platform::NativeWindow window;
  platform::ProcessId owner = 0;
  bool operator==(const OtherCopyWindow&) const = default;
};

struct InstanceSystem {
  // Takes the single-instance marker and keeps it for the life of the process; true when another
  // process held it already. A marker that cannot be made counts as not existing.
  std::function<bool()> claim_marker;
  std::function<std::vector<platform::TopWindow>()> list_windows;
  std::function<std::vector<platform::ProcessRecord>(const platform::ProcessQuery&)> list_processes;
  std::function<void(platform::NativeWindow)> surface;
  std::function<void(platform::ProcessId)> end_process;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The notch windows of other copies: top-level windows titled exactly "Kavel", hidden ones included,
// whose owner is another copy; in the system's order.
std::vector<OtherCopyWindow> other_instance_windows(const OwnProgram& own, const InstanceSystem& system);

enum class InstanceOutcome { handed_over, go_on };

// The single-instance rounds. handed_over: another copy's notch was surfaced and this process is to end
// with 0; go_on: this process is the notch.
InstanceOutcome claim_single_instance(const OwnProgram& own, const InstanceSystem& system);

}  // namespace kavel::startup
