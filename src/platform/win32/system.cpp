/*
 * Reads the machine's power status and the process id of the window in front, each straight from
 * one system call.
 */
#include "platform/system.h"

#include <windows.h>

namespace kavel::platform {

std::optional<PowerStatus> power_status() {
  SYSTEM_POWER_STATUS s{};
  if (!::GetSystemPowerStatus(&s)) return std::nullopt;
  return PowerStatus{s.ACLineStatus, s.BatteryFlag, s.BatteryLifePercent};
}

struct ForegroundQuery::State {};
ForegroundQuery::ForegroundQuery() = default;
ForegroundQuery::~ForegroundQuery() = default;

std::optional<std::uint32_t> ForegroundQuery::foreground_process_id() {
  HWND w = ::GetForegroundWindow();
  if (w == nullptr) return std::nullopt;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  // A window whose owning process cannot be told yields a zero id, which is reported as no answer.
  if (pid == 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

}  // namespace kavel::platform
