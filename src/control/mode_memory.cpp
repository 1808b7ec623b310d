/*
 * Keeps, for each session id and under one mutex, the mode this program last saw or set, together
 * with the transcript's mode at that moment. effective_mode gives the remembered mode only while
 * the transcript still reports that same mode, and drops the entry once the transcript differs.
 */
#include "control/mode_memory.h"

namespace kavel::control {

std::optional<PermissionMode> ModeMemory::effective_mode(const std::string& session_id,
                                                         std::optional<PermissionMode> transcript_mode) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(session_id);
  if (it == entries_.end()) return transcript_mode;
  // Two absent transcript modes also count as equal here.
  if (it->second.transcript_mode == transcript_mode) return it->second.mode;
  // The transcript caught up, or the mode was changed elsewhere: the transcript is the truth again.
  entries_.erase(it);
  return transcript_mode;
}

void ModeMemory::remember_mode_change(const std::string& session_id, PermissionMode mode,
                                      std::optional<PermissionMode> transcript_mode) {
  std::lock_guard lock(mutex_);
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
