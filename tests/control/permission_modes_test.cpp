/*
 * Tests the rules for permission modes that the page shows: lenient parsing of a mode's name,
 * which target modes reachable_modes offers for a row, which note mode_note gives, and ModeMemory.
 * From the notes the tests expect, the three flags of reachable_modes and mode_note read as: the
 * session is the daemon's, it is idle, and it is a subagent. Modes are offered only when the first
 * two are true, the third is false and the mode text is not empty.
 */
#include "control/permission_modes.h"

#include <gtest/gtest.h>

namespace kavel::control {
namespace {

TEST(ParsePermissionMode, LenientSpellings) {
  // Matching ignores case, surrounding blanks, and inner spaces, dashes and underscores. It still
  // rejects extra letters, prefixes and longer words.
  const std::pair<std::string_view, std::optional<PermissionMode>> cases[] = {
      {"  Plan ", PermissionMode::plan},
      {"PLAN", PermissionMode::plan},
      {"Accept Edits", PermissionMode::accept_edits},
      {"accept-edits", PermissionMode::accept_edits},
      {"ACCEPT_EDITS", PermissionMode::accept_edits},
      {"bypassPermissions", PermissionMode::bypass_permissions},
      {"dont ask", PermissionMode::dont_ask},
      {"d\xC3\xA9" "fault", std::nullopt},  // a non-ASCII letter is dropped, leaving "dfault"
      {"planning", std::nullopt},
      {"", std::nullopt},
      {"acceptEditsX", std::nullopt},
      {"bypass", std::nullopt},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_permission_mode(text), mode) << text;
}

TEST(ReachableModes, OfferedOnlyForIdleDaemonRunTopLevelRowsWithAMode) {
  using V = std::vector<std::string>;
  // The current mode is left out of the four offered targets, and bypassPermissions is never
  // offered: plan gives default, acceptEdits and auto.
  EXPECT_EQ(reachable_modes("plan", true, true, false).reachable_modes, (V{"default", "acceptEdits", "auto"}));
  // Bypass is not among the offered targets, so a session in bypass is offered all four.
  EXPECT_EQ(reachable_modes("bypassPermissions", true, true, false).reachable_modes,
            (V{"default", "acceptEdits", "plan", "auto"}));
  // With modes offered, the note is empty.
  EXPECT_EQ(reachable_modes("plan", true, true, false).mode_note, "");
  // Any other non-empty mode text offers all four.
  EXPECT_EQ(reachable_modes("weird", true, true, false).reachable_modes.size(), 4u);
  // Each of these rows breaks one condition: an empty mode, a busy session, a session that is not
  // the daemon's, or a subagent. Each gets no targets.
  EXPECT_TRUE(reachable_modes("", true, true, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", true, false, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", false, true, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", true, true, true).reachable_modes.empty());
}

TEST(ModeNote, FirstMatchingRuleWins) {
  // The subagent note comes first, even for a session that is also not the daemon's.
  EXPECT_EQ(mode_note("plan", false, true, true).substr(0, 13), "A subagent ru");
  EXPECT_EQ(mode_note("plan", false, true, false).substr(0, 35), "This session runs in its own termin");
  // A mode that is empty or cannot be parsed gives the same note about the mode not being known.
  EXPECT_EQ(mode_note("", true, false, false).substr(0, 36), "This session has not said which perm");
  EXPECT_EQ(mode_note("nonsense", true, true, false).substr(0, 36), "This session has not said which perm");
  // Called alone, mode_note gives a general note for a row that reachable_modes would offer modes
  // for, with an empty note.
  EXPECT_EQ(mode_note("plan", true, true, false), "No permission mode change is available for this session right now.");
  EXPECT_EQ(mode_note("plan", true, false, false).substr(0, 34), "This session is working, so its mo");
  // A working daemon session shows the working note and no modes, even with its mode known.
  const ModeChoice working = reachable_modes("default", true, false, false);
  EXPECT_TRUE(working.reachable_modes.empty());
  // A busy row gets the busy note, even when its mode is known.
  EXPECT_EQ(working.mode_note, mode_note("default", true, false, false));
}

// Same rules as the ModeMemory tests in mode_memory_test.cpp: the remembered plan holds while the
// transcript keeps showing default, the mode it showed at the change.
TEST(ModeMemory, RemembersUntilTheTranscriptMoves) {
  ModeMemory memory;
  const std::string id = "C:\\t\\a.jsonl";
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::default_mode), PermissionMode::default_mode);
  memory.remember_mode_change(id, PermissionMode::plan, PermissionMode::default_mode);
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::default_mode), PermissionMode::plan);
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::default_mode), PermissionMode::plan);
  // The transcript catches up: the entry goes, the row still shows plan.
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::plan), PermissionMode::plan);
  // Switched to auto in the terminal: the transcript is believed.
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::auto_mode), PermissionMode::auto_mode);
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::default_mode), PermissionMode::default_mode);
}

TEST(ModeMemory, EntryMadeWithoutATranscriptModeHoldsUntilAnyModeShows) {
  ModeMemory memory;
  // The change was recorded with no transcript mode, so the entry lasts only until some mode
  // appears.
  memory.remember_mode_change("s", PermissionMode::accept_edits, std::nullopt);
  EXPECT_EQ(memory.effective_mode("s", std::nullopt), PermissionMode::accept_edits);
  EXPECT_EQ(memory.effective_mode("s", PermissionMode::default_mode), PermissionMode::default_mode);
  EXPECT_EQ(memory.effective_mode("s", std::nullopt), std::nullopt);
  memory.remember_mode_change("s", PermissionMode::plan, std::nullopt);
  // An entry can also be cleared by hand, without the transcript moving.
  memory.forget_mode_change("s");
  EXPECT_EQ(memory.effective_mode("s", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kavel::control
