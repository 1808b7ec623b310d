#include "platform/folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_folder.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;

using kavel::testing::TempFolder;

TEST(ListFolder, GivesKindsSizesAndTimesWithoutOpeningFiles) {
  TempFolder t;
  fs::create_directories(t.path() / "sub");
  std::ofstream(t.path() / "a.jsonl") << "12345";
  std::ofstream(t.path() / u8"caf\u00e9.json") << "{}";
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(3);
  fs::last_write_time(t.path() / "a.jsonl", when);

  auto listed = list_folder(t.path());
  ASSERT_TRUE(listed.ok()) << listed.message();
  auto entries = *listed;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a.jsonl");
  EXPECT_TRUE(entries[0].is_file);
  EXPECT_EQ(entries[0].size, 5u);
  const auto age = Clock::now() - entries[0].modified;
  EXPECT_GT(age, std::chrono::hours(2));
  EXPECT_LT(age, std::chrono::hours(4));
  EXPECT_EQ(entries[1].name, "caf\xC3\xA9.json");
  EXPECT_EQ(entries[1].path(), t.path() / u8"caf\u00e9.json");
  EXPECT_TRUE(entries[2].is_folder);
  EXPECT_FALSE(entries[2].is_link);
}

// The listing's name tells the extension exactly as the path would.
TEST(HasExtension, AgreesWithThePathsOwnExtension) {
  for (const char* name : {"a.jsonl", "a..jsonl", "a.b.jsonl", ".jsonl", "..jsonl", "jsonl", "a.JSONL", "a.jsonl.bak",
                           "a.jsonlx", "a.json", "a", "caf\xC3\xA9.jsonl", " .jsonl"}) {
    FolderEntry e;
    e.name = name;
    const fs::path path = fs::path("/some/folder") / fs::u8path(name);
    EXPECT_EQ(has_extension(e, ".jsonl"), path.extension() == ".jsonl") << name;
    EXPECT_EQ(has_extension(e, ".json"), path.extension() == ".json") << name;
  }
}

TEST(ListFolder, MissingFolderIsAnErrorAndEmptyFolderIsEmpty) {
  TempFolder t;
  EXPECT_FALSE(list_folder(t.path() / "missing").ok());
  auto empty = list_folder(t.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ListFolder, LinksAreReportedNotFollowed) {
  TempFolder t;
  fs::create_directories(t.path() / "real");
  std::error_code ec;
  fs::create_directory_symlink(t.path() / "real", t.path() / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto listed = list_folder(t.path());
  ASSERT_TRUE(listed.ok());
  const auto it = std::find_if(listed->begin(), listed->end(), [](const auto& e) { return e.name == "link"; });
  ASSERT_NE(it, listed->end());
  EXPECT_TRUE(it->is_link);
}

}  // namespace
}  // namespace kavel::platform
