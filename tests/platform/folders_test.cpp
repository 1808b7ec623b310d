/*
 * Checks that folder listings and file-time reads report names, kinds, sizes and times from the
 * file system. Links are reported as links and not followed. Times beyond the clock's range clamp
 * to its maximum instead of wrapping. `set_own_time` uses the platform's own calls to write a
 * link's own time, or a time that `std::filesystem` cannot express, before the listing,
 * `refresh_entry`, `modified_time` and `target_modified_time` are compared.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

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
  // Three hours back, checked against a window of two to four hours, so a slow run or a difference
  // between the two clocks cannot fail the test.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(3);
  fs::last_write_time(t.path() / "a.jsonl", when);

  auto listed = list_folder(t.path());
  ASSERT_TRUE(listed.ok()) << listed.message();
  auto entries = *listed;
  // The listing's order is not relied on, so entries are sorted by name before indexing.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a.jsonl");
  EXPECT_TRUE(entries[0].is_file);
  EXPECT_EQ(entries[0].size, 5u);
  const auto age = Clock::now() - entries[0].modified;
  EXPECT_GT(age, std::chrono::hours(2));
  EXPECT_LT(age, std::chrono::hours(4));
  // The name comes back as UTF-8 bytes, here the two-byte form of the accented letter.
  EXPECT_EQ(entries[1].name, "caf\xC3\xA9.json");
  // `path()` rebuilds the full path from the listed folder and the name, and matches the path the
  // file was created under.
  EXPECT_EQ(entries[1].path(), t.path() / u8"caf\u00e9.json");
  EXPECT_TRUE(entries[2].is_folder);
  EXPECT_FALSE(entries[2].is_link);
}

// The listing's name tells the extension exactly as the path would.
TEST(HasExtension, AgreesWithThePathsOwnExtension) {
  // The expected answer is `std::filesystem`'s own `extension()`, so dot-led names, doubled dots,
  // case, trailing suffixes and a leading space must all match its rules.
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
  // Some systems refuse to create symbolic links, for example Windows without the needed
  // privilege, so the test is skipped there.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto listed = list_folder(t.path());
  ASSERT_TRUE(listed.ok());
  const auto it = std::find_if(listed->begin(), listed->end(), [](const auto& e) { return e.name == "link"; });
  ASSERT_NE(it, listed->end());
  EXPECT_TRUE(it->is_link);
}

// Sets the last-write time of `path` itself (a link's own, not its target's) to `seconds` since 1970,
// beyond the range of the standard library's own clock if need be.
bool set_own_time(const fs::path& path, std::int64_t seconds) {
#ifdef _WIN32
  // `FILE_FLAG_OPEN_REPARSE_POINT` opens the link itself rather than its target, and
  // `FILE_FLAG_BACKUP_SEMANTICS` also lets a folder be opened.
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FILETIME counts 100-nanosecond ticks since 1601, so the seconds since 1970 are shifted by the
  // 1601-to-1970 gap and then scaled by ten million.
  const auto ticks = static_cast<std::uint64_t>(seconds + 11'644'473'600) * 10'000'000;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool set = ::SetFileTime(h, nullptr, nullptr, &ft) != 0;
  ::CloseHandle(h);
  return set;
#else
  // The first entry, the access time, is left alone by `UTIME_OMIT`, and the second sets the
  // modification time. `AT_SYMLINK_NOFOLLOW` makes the call change a link's own time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

// A file dated past 2262 (the end of a nanosecond count) reads as the clock's last moment, later than
// now, never as a wrapped time long ago; every way a time is read agrees.
TEST(FileTimes, ATimePastTheClocksRangeSaturates) {
  TempFolder t;
  const fs::path file = t.write("future.jsonl", "{}\n");
  constexpr std::int64_t k2300 = 10'413'792'000;  // 2300-01-01T00:00:00Z
  ASSERT_TRUE(set_own_time(file, k2300));
  auto listed = list_folder(t.path());
  ASSERT_TRUE(listed.ok()) << listed.message();
  ASSERT_EQ(listed->size(), 1u);
  // Every reader must agree on the clamped value: the listing, a refresh of a cleared entry, and
  // both time queries.
  EXPECT_EQ((*listed)[0].modified, SystemTime::max());
  FolderEntry entry = (*listed)[0];
  entry.modified = {};
  ASSERT_TRUE(refresh_entry(entry).ok());
  EXPECT_EQ(entry.modified, SystemTime::max());
  EXPECT_EQ(modified_time(file).value_or(SystemTime{}), SystemTime::max());
  EXPECT_EQ(target_modified_time(file).value_or(SystemTime{}), SystemTime::max());
  // A modification time later than now counts as zero whole seconds ago.
  EXPECT_EQ(whole_seconds_between((*listed)[0].modified, Clock::now()), 0u);
}

// The own time of a link, and the time of what it leads to, each as asked.
TEST(FileTimes, ALinksOwnTimeOrItsTargets) {
  TempFolder t;
  const fs::path target = t.write("target.db", "x");
  std::error_code ec;
  fs::create_symlink(target, t.path() / "link.db", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  constexpr std::int64_t kOld = 1'600'000'000;  // 2020-09-13
  ASSERT_TRUE(set_own_time(t.path() / "link.db", kOld));
  // The link's own time is set first and the target is then aged separately, so the two times
  // differ and cannot be mistaken for each other.
  kavel::testing::set_age(target, std::chrono::seconds{60});
  const auto own = modified_time(t.path() / "link.db");
  const auto led_to = target_modified_time(t.path() / "link.db");
  ASSERT_TRUE(own.ok() && led_to.ok());
  EXPECT_EQ(*own, SystemTime(std::chrono::seconds{kOld}));
  EXPECT_EQ(*led_to, *target_modified_time(target));
  EXPECT_LT(Clock::now() - *led_to, std::chrono::hours(1));
  // A missing path is an error, not a default time.
  EXPECT_FALSE(target_modified_time(t.path() / "missing").ok());
}

}  // namespace
}  // namespace kavel::platform
