/*
 * Tests the file reading and writing helpers: bounded reads of a file's tail or head with the size
 * measured, SharedFile's reads at an offset, files that grow, vanish or misreport their size while
 * open, and write_file_atomically's handling of links, failures and leftover temporary files. Each
 * test builds its files in a TempFolder that owns them. Most contents come from `pattern`, whose
 * every byte depends on its offset, so any read taken from the wrong place shows up as a mismatch
 * rather than as equal-looking bytes.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace kavel::platform {
namespace {

using kavel::testing::TempFolder;

// Byte i of a pattern file; any misplaced read shows.
char pattern_at(std::uint64_t i) { return static_cast<char>('a' + i % 23); }
// Gives the n pattern bytes that start at offset `from`. For example, pattern(990, 10) starts at
// 'a' + 990 % 23 = 'b', exactly what a 10-byte tail of a 1000-byte pattern file must hold.
std::string pattern(std::uint64_t from, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = pattern_at(from + i);
  return s;
}

TEST(ReadFileTail, LastBytesAndTheSizeMeasured) {
  TempFolder tmp;
  const auto path = tmp.write("f", pattern(0, 1000));
  struct Case {
    std::size_t max;
    std::string bytes;
  };
  // A maximum below the size gives the last bytes (990 to 999). One at or above the size gives the
  // whole file. Zero gives nothing, yet the size is still measured as 1000.
  const Case cases[] = {{10, pattern(990, 10)}, {1000, pattern(0, 1000)}, {5000, pattern(0, 1000)}, {0, ""}};
  for (const auto& c : cases) {
    auto tail = read_file_tail(path, c.max);
    ASSERT_TRUE(tail) << tail.message();
    EXPECT_EQ(tail->bytes, c.bytes) << c.max;
    EXPECT_EQ(tail->size, 1000u);
  }
  auto head = read_file_head(path, 10);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, pattern(0, 10));
  EXPECT_FALSE(read_file_tail(tmp / "missing", 10));
}

TEST(SharedFile, ReadAtStopsAtTheEndAndAtTheLimit) {
  TempFolder tmp;
  auto file = SharedFile::open(tmp.write("f", pattern(0, 100)));
  ASSERT_TRUE(file);
  // A read running past the end is cut short to the 10 bytes that exist. An offset at or beyond
  // the end gives an empty string, not a failure.
  EXPECT_EQ(*file->read_at(90, 50), pattern(90, 10));
  EXPECT_EQ(*file->read_at(100, 50), "");
  EXPECT_EQ(*file->read_at(5000, 50), "");
  EXPECT_EQ(*file->read_at(0, 7), pattern(0, 7));
}

TEST(SharedFile, ReadsStayBoundedWhileTheFileGrows) {
  TempFolder tmp;
  const auto path = tmp.write("grow", pattern(0, 4096));
  auto file = SharedFile::open(path);
  ASSERT_TRUE(file);
  std::atomic<bool> stop{false};
  // Appends 4 KiB chunks that continue the pattern, until it is told to stop or reaches 64 MiB, so
  // every tail read below races with a growing file.
  std::thread writer([&] {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    std::uint64_t written = 4096;
    while (!stop && written < (64u << 20)) {
      const std::string chunk = pattern(written, 4096);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      out.flush();
      written += chunk.size();
    }
  });
  constexpr std::size_t kMax = 16'384;
  for (int i = 0; i < 200; ++i) {
    auto tail = read_file_tail(*file, kMax);
    ASSERT_TRUE(tail) << tail.message();
    ASSERT_LE(tail->bytes.size(), kMax);
    ASSERT_TRUE(tail->size);
    // Whatever was appended meanwhile, the bytes are the file's own, from the offset the size gave.
    const std::uint64_t offset = *tail->size > kMax ? *tail->size - kMax : 0;
    ASSERT_EQ(tail->bytes, pattern(offset, tail->bytes.size()));
  }
  stop = true;
  writer.join();
}

TEST(SharedFile, FileWithoutSizeIsReadFromTheStartBounded) {
  // A device that never ends and has no size.
  if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
  // /dev/zero reports no size, so the read starts at offset 0 and stops at the 4096-byte limit
  // instead of running forever.
  auto tail = read_file_tail("/dev/zero", 4096);
  ASSERT_TRUE(tail) << tail.message();
  EXPECT_EQ(tail->size, std::nullopt);
  EXPECT_EQ(tail->bytes, std::string(4096, '\0'));
}

TEST(SharedFile, FilesReportingSizeZeroAreStillReadWhole) {
  // Files under /proc say they are empty; the read must go on past the first page to their real end.
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no files that misreport their size this way";
#endif
  if (!std::filesystem::exists("/proc/self/maps")) GTEST_SKIP() << "no /proc here";
  // The 16 MiB cap only bounds the read. The listing is far smaller.
  auto maps = read_whole_file("/proc/self/maps", 16u << 20);
  ASSERT_TRUE(maps) << maps.message();
  EXPECT_GT(maps->size(), 4096u) << "this process maps more than a page's worth of lines";
  ASSERT_FALSE(maps->empty());
  EXPECT_EQ(maps->back(), '\n') << "the listing ends with a whole line";
  // Zero bytes here would mean the buffer was sized beforehand and left partly unwritten.
  EXPECT_EQ(std::count(maps->begin(), maps->end(), '\0'), 0) << "no room left unfilled";
}

TEST(SharedFile, OpenFileMayBeRenamedAndDeletedByItsWriter) {
  TempFolder tmp;
  const auto path = tmp.write("f", "abc");
  auto file = SharedFile::open(path);
  ASSERT_TRUE(file);
  // The file is renamed and then removed while the handle is open, and the read through that
  // handle must still give the original bytes.
  std::filesystem::rename(path, tmp / "g");
  std::filesystem::remove(tmp / "g");
  EXPECT_EQ(*file->read_at(0, 10), "abc");
}

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  auto bytes = read_whole_file(p, 1 << 20);
  return bytes ? *bytes : "<unreadable: " + bytes.message() + ">";
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether this system lets a test make a file link; some (Wine, Windows without the right) do not.
bool make_link(const fs::path& target, const fs::path& link) {
  // The error_code overload reports failure through ec instead of throwing, so a system without
  // links can skip the test.
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

TEST(WriteFileAtomically, ALinkPlantedUnderATemporaryNameIsNeverFollowed) {
  TempFolder tmp;
  const fs::path outside = tmp.write("outside", "untouched");
  fs::create_directories(tmp / "settings");
  // The planted links use the plain .tmp name and the .tmp- name with a 16-hex suffix, and both
  // point outside the folder. A write that followed either link would change "outside".
  if (!make_link(outside, tmp / "settings/config.json.tmp")) GTEST_SKIP() << "no file links here";
  ASSERT_TRUE(make_link(outside, tmp / "settings/config.json.tmp-0123456789abcdef"));
  ASSERT_TRUE(write_file_atomically(tmp / "settings/config.json", "new"));
  EXPECT_EQ(contents(outside), "untouched");
  EXPECT_EQ(contents(tmp / "settings/config.json"), "new");
  // The planted links are gone after the write as well, not just bypassed.
  EXPECT_EQ(names_in(tmp / "settings"), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomically, AFileThatIsALinkIsWrittenAtItsTarget) {
  TempFolder tmp;
  fs::create_directories(tmp / "dotfiles");
  fs::create_directories(tmp / "settings");
  tmp.write("dotfiles/glimmerdeck.json", "old");
  // The link target is relative, so it resolves from the settings folder. The write must replace
  // the target file and keep config.json a link.
  if (!make_link("../dotfiles/glimmerdeck.json", tmp / "settings/config.json")) GTEST_SKIP() << "no file links here";
  ASSERT_TRUE(write_file_atomically(tmp / "settings/config.json", "new"));
  EXPECT_TRUE(fs::is_symlink(tmp / "settings/config.json"));
  EXPECT_EQ(contents(tmp / "dotfiles/glimmerdeck.json"), "new");
  EXPECT_EQ(names_in(tmp / "dotfiles"), std::vector<std::string>{"glimmerdeck.json"});
  EXPECT_EQ(names_in(tmp / "settings"), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileWhole) {
  TempFolder tmp;
  // A name so long that no temporary name beside it is allowed: the write fails before anything is replaced.
  const fs::path file = tmp.write(std::string(240, 'c'), "old");
  EXPECT_FALSE(write_file_atomically(file, "new"));
  EXPECT_EQ(contents(file), "old");
  // Besides keeping the old contents, the failed write must leave no temporary file behind.
  EXPECT_EQ(names_in(tmp.path()).size(), 1u);
}

TEST(WriteFileAtomically, LeftoversOfKilledWritesGoWithTheNextWrite) {
  TempFolder tmp;
  for (const char* left : {"config.json.tmp", "config.json.tmp-0123456789abcdef", "config.json.tmp-fedcba9876543210"}) {
    tmp.write(left, "half");
  }
  // Names that only look alike are somebody else's.
  for (const char* other : {"config.json.tmpx", "config.json.tmp-123", "pet.tmp", "config.json.bak"}) {
    tmp.write(other, "keep");
  }
  // Only the exact .tmp name and .tmp- with 16 hex digits count as leftovers of this file. A
  // shorter suffix, an extra letter or another base name is kept.
  ASSERT_TRUE(write_file_atomically(tmp / "config.json", "new"));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"config.json", "config.json.bak", "config.json.tmp-123",
                                                              "config.json.tmpx", "pet.tmp"}));
  EXPECT_EQ(contents(tmp / "config.json"), "new");
}

TEST(TemporaryFileName, IsOfItsOwnFileAndFreshEachTime) {
  const std::string a = temporary_file_name("config.json");
  EXPECT_TRUE(is_temporary_file_name(a, "config.json")) << a;
  EXPECT_FALSE(is_temporary_file_name(a, "config.jso")) << a;
  EXPECT_FALSE(is_temporary_file_name(a, "pet")) << a;
  // Two calls for the same file give different names.
  EXPECT_NE(a, temporary_file_name("config.json"));
}

}  // namespace
}  // namespace kavel::platform
