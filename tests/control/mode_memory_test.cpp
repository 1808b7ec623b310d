/*
 * Tests ModeMemory, which keeps a mode set by this program per session id and lets it override the
 * mode read from the transcript until the transcript moves. Each entry records the transcript's
 * mode at the time of the change. Effective_mode returns the remembered mode while the transcript
 * still shows that recorded mode. Once the transcript shows anything else the entry is dropped and
 * the transcript's mode is returned.
 */
#include "control/mode_memory.h"

#include <gtest/gtest.h>

namespace kavel::control {
namespace {

TEST(ModeMemory, RemembersUntilTheTranscriptMoves) {
  ModeMemory memory;
  const std::string id = "C:\\t\\a.jsonl";
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::default_mode), PermissionMode::default_mode);
  // The third argument is the transcript's mode when the change was made: default here. The entry
  // holds only while the transcript keeps showing default.
  memory.remember_mode_change(id, PermissionMode::plan, PermissionMode::default_mode);
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::default_mode), PermissionMode::plan);
  // Reading the mode does not use up the entry, so a second read with the transcript unchanged
  // still gives plan.
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::default_mode), PermissionMode::plan);
  // The transcript catches up: the entry goes, the row still shows plan.
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::plan), PermissionMode::plan);
  // Switched to auto in the terminal: the transcript is believed.
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::auto_mode), PermissionMode::auto_mode);
  // The entry went at the read that showed plan, so default from the transcript is now believed,
  // not overridden.
  EXPECT_EQ(memory.effective_mode(id, PermissionMode::default_mode), PermissionMode::default_mode);
}

TEST(ModeMemory, EntryMadeWithoutATranscriptModeHoldsUntilAnyModeShows) {
  ModeMemory memory;
  // An entry recorded with no transcript mode holds only while the transcript shows no mode.
  memory.remember_mode_change("s", PermissionMode::accept_edits, std::nullopt);
  EXPECT_EQ(memory.effective_mode("s", std::nullopt), PermissionMode::accept_edits);
  // Any mode showing drops the entry, and the transcript's mode is returned.
  EXPECT_EQ(memory.effective_mode("s", PermissionMode::default_mode), PermissionMode::default_mode);
  // With the entry gone, a transcript with no mode gives no mode.
  EXPECT_EQ(memory.effective_mode("s", std::nullopt), std::nullopt);
  memory.remember_mode_change("s", PermissionMode::plan, std::nullopt);
  // forget_mode_change drops an entry before any transcript has moved.
  memory.forget_mode_change("s");
  EXPECT_EQ(memory.effective_mode("s", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kavel::control
