/*
 * Checks last_path_component against a table: slash and backslash both separate, and trailing
 * separators and "." entries are passed over. Empty text, roots, a bare drive, "\\\\" and a path
 * ending in ".." have no last component.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace kavel {
namespace {

TEST(LastPathComponent, EitherSeparatorCountsAndRootsHaveNone) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"C:\\work\\app", "app"}, {"/home/ana/app", "app"}, {"C:/work\\app\\\\", "app"},
      {"app", "app"},           {"a/./", "a"},            {"notes.txt", "notes.txt"},
      {"", std::nullopt},       {"/", std::nullopt},      {"C:\\", std::nullopt},
      {"C:", std::nullopt},     {"a/..", std::nullopt},   {"\\\\", std::nullopt},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(last_path_component(path), last) << path;
}

}  // namespace
}  // namespace kavel
