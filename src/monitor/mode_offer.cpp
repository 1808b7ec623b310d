/*
 * Decides which permission modes a session row offers, and when it offers none, the single note
 * explaining why. reachable_modes offers modes only when every condition holds and otherwise falls
 * back to mode_note. mode_note checks the reasons in a fixed order, so the first reason that
 * applies is the one shown.
 */
#include "monitor/mode_offer.h"

namespace kavel::monitor {

SessionTurn session_turn(bool idle, bool question_open) {
  if (idle) return SessionTurn::idle;
  return question_open ? SessionTurn::question_open : SessionTurn::working;
}

// The checks run from the most lasting reason to the most passing one: subagent, then no daemon,
// then an unknown mode, then the turn.
std::string mode_note(std::string_view mode_text, bool daemon_runs, SessionTurn turn, bool is_subagent) {
  if (is_subagent) {
    return "A subagent runs inside its parent's session, so its permission mode is the parent's. Change it on the "
           "session above.";
  }
  if (!daemon_runs) {
    return "This session runs in its own terminal, where this app cannot read which permission mode it is in, and "
           "changing a mode it cannot read could land it somewhere nobody asked for. Press Shift+Tab in that "
           "terminal instead.";
  }
  // A mode text that does not parse is treated like an empty one.
  if (mode_text.empty() || !parse_permission_mode(mode_text)) {
    return "This session has not said which permission mode it is in yet, so there is nothing to change it from. "
           "It appears as soon as the session next draws its footer.";
  }
  // Through reachable_modes, this is reached only when an idle, daemon-run session with a
  // non-empty mode still gets no modes, that is, when no offerable mode differs from its current
  // one.
  if (turn == SessionTurn::idle) return "No permission mode change is available for this session right now.";
  if (turn == SessionTurn::question_open) {
    return "This session is waiting for an answer to its question, so its mode cannot be changed yet: a key sent "
           "now would go to the question. Answer the question first; the modes are offered again when the turn "
           "finishes.";
  }
  return "This session is working, so its mode cannot be changed yet: a busy session does not reliably act on the "
         "key. It is offered again when the turn finishes, or press Shift+Tab in the session yourself.";
}

ModeChoice reachable_modes(std::string_view mode_text, bool daemon_runs, SessionTurn turn, bool is_subagent) {
  ModeChoice choice;
  // The current mode is left out by comparing names as text, so only the other offerable modes are
  // listed.
  if (!is_subagent && daemon_runs && turn == SessionTurn::idle && !mode_text.empty()) {
    for (PermissionMode m : kOfferableModes) {
      if (permission_mode_name(m) != mode_text) choice.reachable_modes.emplace_back(permission_mode_name(m));
    }
  }
  // Sets the note exactly when no mode is offered, which keeps ModeChoice's rule that the note is
  // empty whenever modes are listed.
  if (choice.reachable_modes.empty()) choice.mode_note = mode_note(mode_text, daemon_runs, turn, is_subagent);
  return choice;
}

}  // namespace kavel::monitor
