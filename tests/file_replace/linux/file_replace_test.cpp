#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;
using kavel::testing::TempFolder;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileReplace, TheNewFileKeepsTheOldOnesPermissions) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
    TempFolder tmp;
    const fs::path file = tmp.write("config.json", "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(write_file_atomically(file, "new"));
    EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
  }
}

TEST(FileReplace, ANewFileTakesTheUsualPermissions) {
  TempFolder tmp;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(write_file_atomically(tmp / "config.json", "new"));
  EXPECT_EQ(mode_of(tmp / "config.json"), 0666 & ~mask);
}

// A write in progress holds its temporary file; only files nobody holds are leftovers.
TEST(FileReplace, AnotherWriteStillGoingOnKeepsItsTemporaryFile) {
  TempFolder tmp;
  const fs::path busy = tmp.write("config.json.tmp-0123456789abcdef", "half");
  const int fd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(write_file_atomically(tmp / "config.json", "new"));
  EXPECT_TRUE(fs::exists(busy));
  ::close(fd);
  ASSERT_TRUE(write_file_atomically(tmp / "config.json", "newer"));
  EXPECT_FALSE(fs::exists(busy));
}

}  // namespace
}  // namespace kavel::platform
