#include "platform/processes.h"

#include <gtest/gtest.h>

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
  for (const auto& [raw, folder] : cases) EXPECT_EQ(working_folder_from_text(raw), folder) << raw;
}

TEST(ProcessTable, LooksProcessesUpById) {
  ProcessRecord a;
  a.pid = 7;
  a.name = "a";
  ProcessRecord b;
  b.pid = 3;
  b.parent = 7;
  const ProcessTable table({a, b});
  ASSERT_NE(table.find(3), nullptr);
  EXPECT_EQ(table.find(3)->parent, 7u);
  EXPECT_EQ(table.find(7)->name, "a");
  EXPECT_EQ(table.find(4), nullptr);
  EXPECT_EQ(table.processes().front().pid, 7u);
}

}  // namespace
}  // namespace kavel::platform
