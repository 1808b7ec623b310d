/*
 * Tests reachable_modes, session_turn and mode_note, which decide whether a session row may offer
 * a permission-mode change and, when it may not, which note explains why. reachable_modes takes
 * the current mode text, whether the session is daemon-run, its SessionTurn and whether it is a
 * subagent, and returns the modes other than the current one together with a note. session_turn
 * turns an idle flag and an open-question flag into a SessionTurn.
 */
#include "monitor/mode_offer.h"

#include <gtest/gtest.h>

namespace kavel::monitor {
namespace {

TEST(ReachableModes, OfferedOnlyForIdleDaemonRunTopLevelRowsWithAMode) {
  using V = std::vector<std::string>;
  // From plan the other three modes are offered; from bypassPermissions, all four others are.
  EXPECT_EQ(reachable_modes("plan", true, SessionTurn::idle, false).reachable_modes,
            (V{"default", "acceptEdits", "auto"}));
  EXPECT_EQ(reachable_modes("bypassPermissions", true, SessionTurn::idle, false).reachable_modes,
            (V{"default", "acceptEdits", "plan", "auto"}));
  EXPECT_EQ(reachable_modes("plan", true, SessionTurn::idle, false).mode_note, "");
  // Any other non-empty mode text offers all four.
  EXPECT_EQ(reachable_modes("weird", true, SessionTurn::idle, false).reachable_modes.size(), 4u);
  // Each empty case changes one condition: no mode, working, a question open, not daemon-run, or a
  // subagent.
  EXPECT_TRUE(reachable_modes("", true, SessionTurn::idle, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", true, SessionTurn::working, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", true, SessionTurn::question_open, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", false, SessionTurn::idle, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", true, SessionTurn::idle, true).reachable_modes.empty());
}

TEST(SessionTurn, AnIdleSessionIsIdleAndABusyOneAsksWhileItsQuestionIsOpen) {
  // Idle wins over an open question; a question only counts while the session is busy.
  EXPECT_EQ(session_turn(true, false), SessionTurn::idle);
  EXPECT_EQ(session_turn(true, true), SessionTurn::idle);
  EXPECT_EQ(session_turn(false, false), SessionTurn::working);
  EXPECT_EQ(session_turn(false, true), SessionTurn::question_open);
}

TEST(ModeNote, FirstMatchingRuleWins) {
  // Prefixes suffice where only the chosen rule matters. The rules are checked in this order:
  // subagent, not daemon-run, unknown mode, then the turn.
  EXPECT_EQ(mode_note("plan", false, SessionTurn::idle, true).substr(0, 13), "A subagent ru");
  EXPECT_EQ(mode_note("plan", false, SessionTurn::idle, false).substr(0, 35), "This session runs in its own termin");
  EXPECT_EQ(mode_note("", true, SessionTurn::working, false).substr(0, 36), "This session has not said which perm");
  EXPECT_EQ(mode_note("nonsense", true, SessionTurn::idle, false).substr(0, 36),
            "This session has not said which perm");
  EXPECT_EQ(mode_note("plan", true, SessionTurn::idle, false),
            "No permission mode change is available for this session right now.");
  EXPECT_EQ(mode_note("plan", true, SessionTurn::working, false).substr(0, 34), "This session is working, so its mo");
  // An open question is the reason, not work: the key would land in the question's dialog.
  EXPECT_EQ(mode_note("plan", true, SessionTurn::question_open, false),
            "This session is waiting for an answer to its question, so its mode cannot be changed yet: a key sent "
            "now would go to the question. Answer the question first; the modes are offered again when the turn "
            "finishes.");
  // Not being daemon-run outranks an open question.
  EXPECT_EQ(mode_note("plan", false, SessionTurn::question_open, false).substr(0, 35),
            "This session runs in its own termin");
  // A working daemon session shows the working note and no modes, even with its mode known.
  const ModeChoice working = reachable_modes("default", true, SessionTurn::working, false);
  EXPECT_TRUE(working.reachable_modes.empty());
  EXPECT_EQ(working.mode_note, mode_note("default", true, SessionTurn::working, false));
}

}  // namespace
}  // namespace kavel::monitor
