#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;
using kavel::testing::TempFolder;

TEST(FileReplace, TheNewFileKeepsTheOldOnesAttributes) {
  TempFolder tmp;
  const fs::path file = tmp.write("config.json", "old");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD{FILE_ATTRIBUTE_HIDDEN});
  ASSERT_TRUE(write_file_atomically(file, "new"));
  EXPECT_EQ(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(*read_whole_file(file, 16), "new");
}

// A write in progress holds its temporary file open without sharing; only files nobody holds are
// leftovers.
TEST(FileReplace, AnotherWriteStillGoingOnKeepsItsTemporaryFile) {
  TempFolder tmp;
  const fs::path busy = tmp.write("config.json.tmp-0123456789abcdef", "half");
  HANDLE held = ::CreateFileW(busy.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(write_file_atomically(tmp / "config.json", "new"));
  EXPECT_TRUE(fs::exists(busy));
  ::CloseHandle(held);
  ASSERT_TRUE(write_file_atomically(tmp / "config.json", "newer"));
  EXPECT_FALSE(fs::exists(busy));
}

}  // namespace
}  // namespace kavel::platform
