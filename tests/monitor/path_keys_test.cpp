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

TEST(ProjectFolderName, OneDashPerCharacter) {
  EXPECT_EQ(project_folder_name("C:\\Users\\Ana\\my app"), "C--Users-Ana-my-app");
  EXPECT_EQ(project_folder_name("/home/ana/caf\xC3\xA9_1.x"), "-home-ana-caf--1-x");
  EXPECT_EQ(project_folder_name("\xF0\x9F\x98\x80"), "-");
}

}  // namespace
}  // namespace kavel::monitor
