/*
 * Table-driven checks of pure helpers: trimming a working folder read as text, reducing an X
 * display name to a key, looking up processes by id, and deciding whether a process belongs to
 * another session or user. Each case prints its input or its description on failure.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <utility>

namespace kavel::platform {
namespace {

TEST(WorkingFolderFromText, DropsTrailingSeparatorsAndEmptyResults) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C:\\work\\app\\", "C:\\work\\app"},
      {"C:\\work\\app", "C:\\work\\app"},
      {"C:\\", "C:"},
      {"/home/ana/app//\\/", "/home/ana/app"},
      {"/", std::nullopt},
      {"\\\\", std::nullopt},
      {"", std::nullopt},
  };
  // Both separator kinds are trimmed from the end, so a drive root keeps only "C:". A result that
  // would be empty gives no folder at all.
  for (const auto& [raw, folder] : cases) EXPECT_EQ(working_folder_from_text(raw), folder) << raw;
}

TEST(DisplayKey, OneKeyPerDisplayWhateverTheScreenOrSpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {":0", ":0"},           {":0.0", ":0"},         {"unix:0", ":0"},           {":1.2", ":1"},
      {"localhost:10.0", "localhost:10"}, {"host.example:3", "host.example:3"}, {"", ""},
      {"nonsense", "nonsense"}, {":x", ":x"},       {"::1:0", "::1:0"},
  };
  // A trailing screen number after the dot and a "unix" prefix are dropped. Text that does not
  // parse comes back unchanged.
  for (const auto& [display, key] : cases) EXPECT_EQ(display_key(display), key) << display;
}

TEST(ProcessTable, LooksProcessesUpById) {
  ProcessRecord a;
  a.pid = 7;
  a.name = "a";
  ProcessRecord b;
  b.pid = 3;
  b.parent = 7;
  // Lookup is by pid, while `processes()` keeps the records in the order they were given.
  const ProcessTable table({a, b});
  ASSERT_NE(table.find(3), nullptr);
  EXPECT_EQ(table.find(3)->parent, 7u);
  EXPECT_EQ(table.find(7)->name, "a");
  EXPECT_EQ(table.find(4), nullptr);
  EXPECT_EQ(table.processes().front().pid, 7u);
}

TEST(IsForeignProcess, AnotherLogonSessionOrAnotherUsersTokenIsNotOurs) {
  using U = std::optional<std::uint32_t>;
  using B = std::optional<bool>;
  const struct {
    U own_session, session;
    B same_user;
    bool foreign;
    const char* what;
  } cases[] = {
      {1, 1, true, false, "ours"},
      {1, 1, std::nullopt, false, "ours, elevated: its token cannot be read"},
      {1, 2, true, true, "another logon session of the same user"},
      {1, 2, std::nullopt, true, "another logon session"},
      {1, 1, false, true, "another user in our session (run as another account)"},
      {1, std::nullopt, false, true, "no session known, another user's token"},
      {1, std::nullopt, std::nullopt, false, "nothing could be read"},
      {std::nullopt, 2, std::nullopt, false, "our own session unknown"},
  };
  // A process is foreign when both sessions are known and differ, or when its token is read and
  // shows another user. An unreadable token in our own session still counts as ours, and with our
  // own session unknown nothing is foreign.
  for (const auto& c : cases) EXPECT_EQ(is_foreign_process(c.own_session, c.session, c.same_user), c.foreign) << c.what;
}

}  // namespace
}  // namespace kavel::platform
