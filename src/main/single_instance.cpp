#include "main/single_instance.h"

#include <algorithm>

#include "main/launch.h"

namespace kavel::startup {
namespace {

using platform::ProcessId;
using platform::ProcessQuery;
using platform::ProcessRecord;

constexpr ProcessQuery kCopiesQuery{.image_paths = true, .desktops = true};
// Telling whether a copy may be ended needs its arguments and its session as well.
constexpr ProcessQuery kEndingQuery{.arguments = true, .image_paths = true, .logon_sessions = true, .desktops = true};

bool contains(const std::vector<ProcessId>& ids, ProcessId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void end_windowless_copies(const OwnProgram& own, const InstanceSystem& system) {
  std::vector<ProcessId> owners;
  for (const OtherCopyWindow& w : other_instance_windows(own, system)) owners.push_back(w.owner);
  for (const ProcessRecord& record : system.list_processes(kEndingQuery)) {
    if (!is_other_instance(record.pid, record, own) || contains(owners, record.pid) || !may_end_copy(record, own)) {
      continue;
    }
    // Looked at once more just before: the copy may have ended, and its id gone to another program.
    const std::vector<ProcessRecord> now = system.list_processes(kEndingQuery);
    const auto it = std::find_if(now.begin(), now.end(), [&](const ProcessRecord& r) { return r.pid == record.pid; });
    if (it != now.end() && is_other_instance(it->pid, *it, own) && may_end_copy(*it, own)) {
      system.end_process(record.pid);
    }
  }
}

}  // namespace

bool is_other_instance(ProcessId pid, const ProcessRecord& record, const OwnProgram& own) {
  if (pid == own.pid) return false;
  if (own.path && record.image_path && *record.image_path == *own.path) return true;
  return own.file_name && record.name == *own.file_name;
}

bool on_own_desktop(const ProcessRecord& record, const OwnProgram& own) {
  return !own.desktop || (record.desktop && *record.desktop == *own.desktop);
}

std::vector<ProcessId> other_instance_pids(const OwnProgram& own, const std::vector<ProcessRecord>& processes) {
  std::vector<ProcessId> out;
  // Without its own executable path the program cannot tell its copies from anything else.
  if (!own.path) return out;
  for (const ProcessRecord& record : processes) {
    if (is_other_instance(record.pid, record, own) && on_own_desktop(record, own)) out.push_back(record.pid);
  }
  return out;
}

bool may_end_copy(const ProcessRecord& record, const OwnProgram& own) {
  if (!own.logon_session || !record.logon_session || *record.logon_session != *own.logon_session) return false;
  if (!on_own_desktop(record, own)) return false;
  // Without its arguments a copy cannot be shown not to be a dump.
  if (record.arguments.empty()) return false;
  return std::find(record.arguments.begin(), record.arguments.end(), kScanSwitch) == record.arguments.end();
}

std::vector<OtherCopyWindow> other_instance_windows(const OwnProgram& own, const InstanceSystem& system) {
  std::vector<OtherCopyWindow> found;
  for (const platform::TopWindow& w : system.list_windows()) {
    if (w.owner == 0 || w.owner == own.pid || w.title != kNotchWindowTitle) continue;
    found.push_back(OtherCopyWindow{w.window, w.owner});
  }
  if (found.empty()) return found;
  const std::vector<ProcessId> copies = other_instance_pids(own, system.list_processes(kCopiesQuery));
  std::erase_if(found, [&](const OtherCopyWindow& w) { return !contains(copies, w.owner); });
  return found;
}

InstanceOutcome claim_single_instance(const OwnProgram& own, const InstanceSystem& system) {
  const bool existed = system.claim_marker();
  const auto deadline = system.now() + kInstanceWait;
  while (true) {
    if (!other_instance_windows(own, system).empty()) {
      // Searched again, so that a window that was closing at the first look is not surfaced.
      const std::vector<OtherCopyWindow> again = other_instance_windows(own, system);
      if (!again.empty()) {
        for (const OtherCopyWindow& w : again) system.surface(w.window);
        return InstanceOutcome::handed_over;
      }
    } else {
      if (!existed) return InstanceOutcome::go_on;
      if (other_instance_pids(own, system.list_processes(kCopiesQuery)).empty()) return InstanceOutcome::go_on;
    }
    // A copy that holds the marker but has shown no window for this long is stuck.
    if (system.now() >= deadline) {
      end_windowless_copies(own, system);
      return InstanceOutcome::go_on;
    }
    system.sleep(kInstanceRoundPause);
  }
}

}  // namespace kavel::startup
