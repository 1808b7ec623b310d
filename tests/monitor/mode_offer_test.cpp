#include "monitor/mode_offer.h"

#include <gtest/gtest.h>

namespace kavel::monitor {
namespace {

TEST(ReachableModes, OfferedOnlyForIdleDaemonRunTopLevelRowsWithAMode) {
  using V = std::vector<std::string>;
  EXPECT_EQ(reachable_modes("plan", true, true, false).reachable_modes, (V{"default", "acceptEdits", "auto"}));
  EXPECT_EQ(reachable_modes("bypassPermissions", true, true, false).reachable_modes,
            (V{"default", "acceptEdits", "plan", "auto"}));
  EXPECT_EQ(reachable_modes("plan", true, true, false).mode_note, "");
  // Any other non-empty mode text offers all four.
  EXPECT_EQ(reachable_modes("weird", true, true, false).reachable_modes.size(), 4u);
  EXPECT_TRUE(reachable_modes("", true, true, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", true, false, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", false, true, false).reachable_modes.empty());
  EXPECT_TRUE(reachable_modes("plan", true, true, true).reachable_modes.empty());
}

TEST(ModeNote, FirstMatchingRuleWins) {
  EXPECT_EQ(mode_note("plan", false, true, true).substr(0, 13), "A subagent ru");
  EXPECT_EQ(mode_note("plan", false, true, false).substr(0, 35), "This session runs in its own termin");
  EXPECT_EQ(mode_note("", true, false, false).substr(0, 36), "This session has not said which perm");
  EXPECT_EQ(mode_note("nonsense", true, true, false).substr(0, 36), "This session has not said which perm");
  EXPECT_EQ(mode_note("plan", true, true, false), "No permission mode change is available for this session right now.");
  EXPECT_EQ(mode_note("plan", true, false, false).substr(0, 34), "This session is working, so its mo");
  // A working daemon session shows the working note and no modes, even with its mode known.
  const ModeChoice working = reachable_modes("default", true, false, false);
  EXPECT_TRUE(working.reachable_modes.empty());
  EXPECT_EQ(working.mode_note, mode_note("default", true, false, false));
}

}  // namespace
}  // namespace kavel::monitor
