#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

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

// Moving a new file over what a link names would put a regular file in the place of a folder or a
// device. Links need a right that not every account (nor Wine) has: those cases are skipped then.
TEST(FileReplace, OnlyARegularFileIsReplacedThroughALinkOrNot) {
  struct Case {
    const char* what;
    const wchar_t* link;  // config.json is a link to this, or nothing: config.json is a folder itself
    DWORD link_flags;
    const char* kind;
  };
  const Case cases[] = {
      {"a folder itself", nullptr, 0, "a folder"},
      {"a link to a folder", L"folder", SYMBOLIC_LINK_FLAG_DIRECTORY, "a folder"},
      {"a link to a device", L"\\\\.\\NUL", 0, "a device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    fs::create_directory(tmp / "folder");
    const fs::path file = tmp / "config.json";
    if (c.link == nullptr) {
      fs::create_directory(file);
    } else if (!::CreateSymbolicLinkW(file.c_str(), c.link,
                                      c.link_flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
               (::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
               ::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
      // Wine says it made the link but leaves none to be found.
      std::cout << "skipped " << c.what << ": no working links here\n";
      continue;
    }
    const DWORD before = ::GetFileAttributesW(file.c_str());
    const Status written = write_file_atomically(file, "new");
    ASSERT_FALSE(written);
    EXPECT_NE(written.message().find(std::string(c.kind) + ", not a regular file"), std::string::npos)
        << written.message();
    EXPECT_EQ(::GetFileAttributesW(file.c_str()), before);
    EXPECT_TRUE(fs::is_directory(tmp / "folder"));
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"config.json", L"folder"}))
        << "nothing made beside it";
  }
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
