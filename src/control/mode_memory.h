#pragma once
// The record of modes this program has just seen on a session's screen or switched it to
// (ModeMemory), one for the whole process.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "monitor/mode_offer.h"
#include "util/permission_mode.h"

namespace kavel::control {

// Each mode is kept with the transcript's mode at that moment. The transcript lags behind a switch;
// until it moves, the remembered mode is the truth.
class ModeMemory final : public monitor::ShownModes {
 public:
  std::optional<PermissionMode> effective_mode(const std::string& session_id,
                                               std::optional<PermissionMode> transcript_mode) override;
  void remember_mode_change(const std::string& session_id, PermissionMode mode,
                            std::optional<PermissionMode> transcript_mode);
  void forget_mode_change(const std::string& session_id);

 private:
  struct Entry {
    PermissionMode mode;
    std::optional<PermissionMode> transcript_mode;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The process-wide record.
ModeMemory& mode_memory();

}  // namespace kavel::control
