#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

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

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Renaming a new file over what a link names would put a regular file in the place of a device or a
// FIFO, /dev/zero included when the program runs as root. The node tried here is one the test makes in
// its own folder: the numbers of /dev/zero, but never the system's own node.
TEST(FileReplace, OnlyARegularFileIsReplacedThroughALinkOrNot) {
  struct Case {
    const char* what;
    const char* link;    // config.json names this, or nothing: config.json is the node itself
    const char* kind;    // as the failure words it
  };
  const Case cases[] = {
      {"a link to a FIFO", "fifo", "a FIFO"},
      {"a link to a link to a FIFO", "fifo-link", "a FIFO"},
      {"a link to a device", "zero", "a device"},
      {"a link to a folder", "folder", "a folder"},
      {"a FIFO itself", nullptr, "a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", tmp / "fifo-link");
    fs::create_directory(tmp / "folder");
    const bool device = ::mknod((tmp / "zero").c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
    if (!device && std::string(c.kind) == "a device") {
      std::cout << "skipped " << c.what << ": this user may not make device nodes\n";
      continue;
    }
    const fs::path file = tmp / "config.json";
    if (c.link != nullptr) {
      fs::create_symlink(c.link, file);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::vector<std::string> names = names_in(tmp.path());

    const Status written = write_file_atomically(file, "new");
    ASSERT_FALSE(written);
    EXPECT_NE(written.message().find(std::string(c.kind) + ", not a regular file"), std::string::npos)
        << written.message();
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the node is still there";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(fs::is_symlink(file), c.link != nullptr);
    EXPECT_EQ(names_in(tmp.path()), names) << "nothing made beside it";
  }
}

// A link whose file is not made yet gets it made, as a regular file at the link's target.
TEST(FileReplace, ALinkToAMissingFileGetsItMade) {
  TempFolder tmp;
  fs::create_symlink("kept/config.json", tmp / "config.json");
  fs::create_directory(tmp / "kept");
  ASSERT_TRUE(write_file_atomically(tmp / "config.json", "new"));
  EXPECT_TRUE(fs::is_symlink(tmp / "config.json"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "kept/config.json"));
  EXPECT_EQ(*read_whole_file(tmp / "config.json", 16), "new");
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
