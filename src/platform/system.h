#pragma once
// Power status and the foreground window's process, as the refresh loop asks for them each tick.

#include <cstdint>
#include <optional>

namespace kavel::platform {

// The three raw values of the Windows power status; the Linux backend maps its power-supply class onto
// them: AC line 0 offline, 1 online, 255 unknown; battery flag 128 no battery, 255 unknown;
// life percent 0-100, 255 unknown.
struct PowerStatus {
  std::uint8_t ac_line_status = 255;
  std::uint8_t battery_flag = 255;
  std::uint8_t battery_life_percent = 255;
};

std::optional<PowerStatus> power_status();

// The process owning the window in front; nothing when there is none or it cannot be told. The caller
// keeps the returned object for repeated queries (it may hold a display connection).
class ForegroundQuery {
 public:
  ForegroundQuery();
  ~ForegroundQuery();
  ForegroundQuery(const ForegroundQuery&) = delete;
  ForegroundQuery& operator=(const ForegroundQuery&) = delete;
  std::optional<std::uint32_t> foreground_process_id();

 private:
  struct State;
  State* state_ = nullptr;
};

}  // namespace kavel::platform
