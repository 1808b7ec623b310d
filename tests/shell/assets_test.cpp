/*
 * Checks the embedded asset tables against the files they were built from. Each test looks up
 * entries by path with find, inflates them with decompress, and compares the bytes or headers with
 * what is on disk or expected. Both the small test page and the real UI page are covered. It also
 * checks that decompress fails on cut or junk input, and that content_type_for picks the type from
 * a path's extension.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/page_assets.h"
#include "test_page.h"

namespace kavel::shell {
namespace {

// Reads the whole file in binary mode, so line endings are compared unchanged. A missing file
// yields an empty string, which then fails the comparison instead of the read.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedAssets, EveryFileComesBackExactlyAsWritten) {
  const EmbeddedAssets& assets = testing::test_page_assets();
  // The test page holds exactly three files, so an extra or missing entry shows up here before the
  // per-file loop.
  ASSERT_EQ(assets.entries().size(), 3u);
  for (const char* name : {"index.html", "main.js", "style.css"}) {
    const EmbeddedAsset* asset = assets.find(std::string("/") + name);
    ASSERT_NE(asset, nullptr) << name;
    const auto served = decompress(*asset);
    ASSERT_TRUE(served.ok()) << name;
    EXPECT_EQ(*served, read_file(std::string(KAVEL_SHELL_TEST_PAGE) + "/" + name)) << name;
  }
}

TEST(EmbeddedAssets, LookupIsByExactPath) {
  const EmbeddedAssets& assets = testing::test_page_assets();
  // Each probe differs from "/index.html" by case, a trailing space, a missing extension, a
  // doubled slash or a missing name. find must therefore match byte for byte, with a leading slash
  // and no normalising.
  for (const char* path : {"index.html", "/Index.html", "/index.html ", "/index", "//index.html", "/"}) {
    EXPECT_EQ(assets.find(path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, ThePageHoldsEveryFileOfUiExactly) {
  namespace fs = std::filesystem;
  const EmbeddedAssets& page = page_assets();
  // The real page's table must be sorted by path.
  EXPECT_TRUE(std::is_sorted(page.entries().begin(), page.entries().end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(KAVEL_UI_DIR)) {
    const std::string rel = fs::relative(entry.path(), KAVEL_UI_DIR).generic_string();
    // Skips directories, dotfiles and anything under a dot directory: "a/.b" is caught by the "/."
    // check. Only the files the page must hold are counted.
    if (!entry.is_regular_file() || rel.starts_with(".") || rel.find("/.") != std::string::npos) continue;
    ++files;
    const EmbeddedAsset* asset = page.find("/" + rel);
    ASSERT_NE(asset, nullptr) << rel;
    const auto served = decompress(*asset);
    ASSERT_TRUE(served.ok()) << rel;
    EXPECT_EQ(*served, read_file(entry.path().string())) << rel;
  }
  // Every counted file was found above, so equal counts mean the table holds nothing beyond the
  // directory's files.
  EXPECT_EQ(page.entries().size(), files);
  EXPECT_NE(page.find("/index.html"), nullptr);
}

// The eight pet sheets the page asks for by id, each a lossless WebP of the sheet's size.
TEST(EmbeddedAssets, ThePageCarriesTheEightPetSheets) {
  const EmbeddedAssets& page = page_assets();
  for (const char* id : {"bsod", "codex", "dewey", "fireball", "null-signal", "rocky", "seedy", "stacky"}) {
    const std::string path = std::string("/pets/pet-") + id + ".webp";
    const EmbeddedAsset* asset = page.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(content_type_for(path), "image/webp");
    const auto served = decompress(*asset);
    ASSERT_TRUE(served.ok()) << path;
    const std::string& b = *served;
    // 25 bytes reach through bytes 21 to 24, which hold the size field read below.
    ASSERT_GE(b.size(), 25u) << path;
    EXPECT_EQ(b.substr(0, 4), "RIFF") << path;
    EXPECT_EQ(b.substr(8, 8), "WEBPVP8L") << path << ": lossless";
    // The lossless header: a signature byte, then width - 1 and height - 1 in 14 bits each, then the alpha bit.
    ASSERT_EQ(static_cast<unsigned char>(b[20]), 0x2fu) << path;
    std::uint32_t bits = 0;
    // Assembles bytes 21 to 24 little-endian, so the lowest 14 bits are the width minus one: 1535
    // gives a width of 1536.
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[21 + i])) << (8 * i);
    EXPECT_EQ((bits & 0x3fffu) + 1, 1536u) << path;
    EXPECT_EQ(((bits >> 14) & 0x3fffu) + 1, 1872u) << path;
    EXPECT_EQ((bits >> 28) & 1u, 1u) << path << ": with alpha";
  }
}

TEST(EmbeddedAssets, DamagedStreamsFail) {
  const EmbeddedAsset* good = testing::test_page_assets().find("/main.js");
  ASSERT_NE(good, nullptr);
  // Keeps the path but halves the compressed bytes, so the stream ends early.
  const EmbeddedAsset cut{"/main.js", good->stored.first(good->stored.size() / 2)};
  EXPECT_FALSE(decompress(cut).ok());
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(decompress(EmbeddedAsset{"/x", junk}).ok());
}

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/pets/pet-null-signal.webp"), "image/webp");
  // Extension matching ignores case, as "/PET.WEBP" shows.
  EXPECT_EQ(content_type_for("/PET.WEBP"), "image/webp");
  EXPECT_EQ(content_type_for("/notes"), "application/octet-stream");
  // The dot in "a.b" is in a directory name, so only the last segment's extension counts.
  EXPECT_EQ(content_type_for("/a.b/notes"), "application/octet-stream");
}

}  // namespace
}  // namespace kavel::shell
