/*
 * Converts permission modes to and from text, decides which modes a session row may offer and the
 * note shown when it offers none, and keeps a process-wide, mutex-guarded record of modes this
 * program set or saw. reachable_modes asks mode_note only when its list comes out empty, so a
 * choice carries either buttons or a note. A ModeMemory entry stands only while the transcript
 * still reports the mode stored with it.
 */
#include "control/permission_modes.h"

#include "util/text.h"

namespace kavel::control {

std::string_view permission_mode_name(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::default_mode: return "default";
    case PermissionMode::accept_edits: return "acceptEdits";
    case PermissionMode::plan: return "plan";
    case PermissionMode::auto_mode: return "auto";
    case PermissionMode::bypass_permissions: return "bypassPermissions";
    case PermissionMode::dont_ask: return "dontAsk";
  }
  // Reached only for a value outside the listed enumerators, which then reads as "default".
  return "default";
}

std::optional<PermissionMode> parse_permission_mode(std::string_view text) {
  std::string key;
  // Bytes outside ASCII are dropped too, and the key must equal a spelling exactly: "plan mode"
  // becomes "planmode" and parses to nothing.
  for (char ch : text::trim(text)) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      key.push_back(ch);
    } else if (ch >= 'A' && ch <= 'Z') {
      key.push_back(static_cast<char>(ch + ('a' - 'A')));
    }
  }
  static constexpr std::pair<std::string_view, PermissionMode> kSpellings[] = {
      {"default", PermissionMode::default_mode},
      {"acceptedits", PermissionMode::accept_edits},
      {"plan", PermissionMode::plan},
      {"auto", PermissionMode::auto_mode},
      {"bypasspermissions", PermissionMode::bypass_permissions},
      {"dontask", PermissionMode::dont_ask},
  };
  for (const auto& [spelling, mode] : kSpellings) {
    if (key == spelling) return mode;
  }
  return std::nullopt;
}

std::string mode_note(std::string_view mode_text, bool daemon_runs, bool idle, bool is_subagent) {
  // The checks run in a fixed order, so a subagent gets the parent note even when its mode is
  // unreadable or it is busy.
  if (is_subagent) {
    return "A subagent runs inside its parent's session, so its permission mode is the parent's. Change it on the "
           "session above.";
  }
  if (!daemon_runs) {
    return "This session runs in its own terminal, where this app cannot read which permission mode it is in, and "
           "changing a mode it cannot read could land it somewhere nobody asked for. Press Shift+Tab in that "
           "terminal instead.";
  }
  if (mode_text.empty() || !parse_permission_mode(mode_text)) {
    return "This session has not said which permission mode it is in yet, so there is nothing to change it from. "
           "It appears as soon as the session next draws its footer.";
  }
  if (idle) return "No permission mode change is available for this session right now.";
  return "This session is working, so its mode cannot be changed yet: a busy session does not reliably act on the "
         "key. It is offered again when the turn finishes, or press Shift+Tab in the session yourself.";
}

ModeChoice reachable_modes(std::string_view mode_text, bool daemon_runs, bool idle, bool is_subagent) {
  ModeChoice choice;
  if (!is_subagent && daemon_runs && idle && !mode_text.empty()) {
    // Compares names, not parsed modes: mode_text "plan" offers default, acceptEdits and auto,
    // while "bypassPermissions" offers all four.
    for (PermissionMode m : kOfferableModes) {
      if (permission_mode_name(m) != mode_text) choice.reachable_modes.emplace_back(permission_mode_name(m));
    }
  }
  // Filling the note only when no mode is reachable keeps ModeChoice's rule that exactly one of
  // the two is set.
  if (choice.reachable_modes.empty()) choice.mode_note = mode_note(mode_text, daemon_runs, idle, is_subagent);
  return choice;
}

std::optional<PermissionMode> ModeMemory::effective_mode(const std::string& session_id,
                                                         std::optional<PermissionMode> transcript_mode) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(session_id);
  if (it == entries_.end()) return transcript_mode;
  // Example: switched to plan while the transcript said default; as long as the transcript still
  // says default, plan is returned, and once it says anything else the entry is dropped.
  if (it->second.transcript_mode == transcript_mode) return it->second.mode;
  // The transcript caught up, or the mode was changed elsewhere: the transcript is the truth again.
  entries_.erase(it);
  return transcript_mode;
}

void ModeMemory::remember_mode_change(const std::string& session_id, PermissionMode mode,
                                      std::optional<PermissionMode> transcript_mode) {
  std::lock_guard lock(mutex_);
  // A later change for the same session replaces the earlier entry along with its transcript mode.
  entries_.insert_or_assign(session_id, Entry{mode, transcript_mode});
}

void ModeMemory::forget_mode_change(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(session_id);
}

ModeMemory& mode_memory() {
  static ModeMemory memory;
  return memory;
}

}  // namespace kavel::control
