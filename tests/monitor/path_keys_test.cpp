#include "monitor/path_keys.h"

#include <gtest/gtest.h>

namespace kavel::monitor {
namespace {

TEST(NormalizePath, SameKeyForCaseAndSeparatorVariants) {
  EXPECT_EQ(normalize_path("C:/Users/Ana/.Claude/Projects/X/a.jsonl"),
            normalize_path("c:\\users\\ana\\.claude\\projects\\x\\a.jsonl\\\\"));
  EXPECT_EQ(normalize_path("C:/Users/Ana/x"), "c:\\users\\ana\\x");
}

TEST(NormalizePath, KeepsEverythingElse) {
  EXPECT_NE(normalize_path("a/b"), normalize_path("a//b"));
  EXPECT_EQ(normalize_path("a/./../b"), "a\\.\\..\\b");
  EXPECT_EQ(normalize_path(""), "");
  EXPECT_EQ(normalize_path("/\\//"), "");
  // Full lower-casing with the final-sigma rule: ΟΔΟΣ -> οδος
  EXPECT_EQ(normalize_path("C:\\\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "c:\\\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
}

TEST(ProjectFolderName, OneDashPerUtf16Unit) {
  EXPECT_EQ(project_folder_name("C:\\Users\\Ana\\my app"), "C--Users-Ana-my-app");
  EXPECT_EQ(project_folder_name("/home/ana/caf\xC3\xA9_1.x"), "-home-ana-caf--1-x");
  // As the real Claude Code named the folder /tmp/kavel-peers-zwNNOw/e😀é: the emoji is two UTF-16 units.
  EXPECT_EQ(project_folder_name("/tmp/kavel-peers-zwNNOw/e\xF0\x9F\x98\x80\xC3\xA9"), "-tmp-kavel-peers-zwNNOw-e---");
}

// Folder names the real Claude Code gave working folders of these lengths (seen with 2.1.347).
TEST(ProjectFolderName, LongNamesAreShortenedAsClaudeCodeDoes) {
  const std::string base = "/tmp/kavel-peers-zwNNOw/";
  const auto letters = [](std::size_t n) {
    std::string s;
    while (s.size() < n) s += "abcdefghij";
    return s.substr(0, n);
  };
  const std::string kept200 = "-tmp-kavel-peers-zwNNOw-" + letters(176);
  struct Case {
    std::string folder;
    std::string name;
  };
  const Case cases[] = {
      {base + letters(175), "-tmp-kavel-peers-zwNNOw-" + letters(175)},  // 199 characters
      {base + letters(176), kept200},                                    // exactly 200: kept whole
      {base + letters(177), kept200 + "-lo44q6"},
      {base + letters(178), kept200 + "-whjku2"},
      {base + letters(206), kept200 + "-dq6xa0"},  // the hash is negative: its magnitude is written
      {base + letters(235), kept200 + "-grmb67"},
      // The 200 are counted in UTF-16 units, and the hash runs over them too.
      {base + "\xF0\x9F\x98\x80\xC3\xA9" + letters(190),
       "-tmp-kavel-peers-zwNNOw----" + letters(173) + "-miz6kk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project_folder_name(c.folder), c.name) << c.folder.size();
  }
}

}  // namespace
}  // namespace kavel::monitor
