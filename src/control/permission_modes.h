#pragma once
// Permission modes: the lenient parser, which modes a row may offer, the note shown when none can be
// offered, and the record of modes this program has just seen or set (ModeMemory).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::control {

enum class PermissionMode { default_mode, accept_edits, plan, auto_mode, bypass_permissions, dont_ask };

std::string_view permission_mode_name(PermissionMode mode);
// Every character but ASCII letters and digits is dropped and case is ignored: "Accept Edits",
// "accept-edits" and "ACCEPT_EDITS" are all acceptEdits.
std::optional<PermissionMode> parse_permission_mode(std::string_view text);

// The modes a button may switch to, in the order the row shows them.
inline constexpr PermissionMode kOfferableModes[] = {PermissionMode::default_mode, PermissionMode::accept_edits,
                                                     PermissionMode::plan, PermissionMode::auto_mode};

struct ModeChoice {
  std::vector<std::string> reachable_modes;
  std::string mode_note;  // empty exactly when reachable_modes is not
};

std::string mode_note(std::string_view mode_text, bool daemon_runs, bool idle, bool is_subagent);
ModeChoice reachable_modes(std::string_view mode_text, bool daemon_runs, bool idle, bool is_subagent);

// Modes this program last saw on a session's screen or switched it to, with the transcript's mode at that
// moment. The transcript lags behind a switch; until it moves, the remembered mode is the truth.
class ModeMemory {
 public:
  std::optional<PermissionMode> effective_mode(const std::string& session_id,
                                               std::optional<PermissionMode> transcript_mode);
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
