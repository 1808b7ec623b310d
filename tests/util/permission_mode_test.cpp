/*
 * Holds parse_permission_mode to lenient spellings: any letter case, surrounding spaces, and words
 * joined by space, hyphen, underscore or nothing all match. Longer or shorter words, non-ASCII
 * letters and the empty string give nothing.
 */
#include "util/permission_mode.h"

#include <gtest/gtest.h>

#include <utility>

namespace kavel {
namespace {

TEST(ParsePermissionMode, LenientSpellings) {
  const std::pair<std::string_view, std::optional<PermissionMode>> cases[] = {
      {"  Plan ", PermissionMode::plan},
      {"PLAN", PermissionMode::plan},
      {"Accept Edits", PermissionMode::accept_edits},
      {"accept-edits", PermissionMode::accept_edits},
      {"ACCEPT_EDITS", PermissionMode::accept_edits},
      {"bypassPermissions", PermissionMode::bypass_permissions},
      {"dont ask", PermissionMode::dont_ask},
      {"d\xC3\xA9" "fault", std::nullopt},  // a non-ASCII letter is dropped, leaving "dfault"
      {"planning", std::nullopt},
      {"", std::nullopt},
      {"acceptEditsX", std::nullopt},
      {"bypass", std::nullopt},
  };
  // Streaming the text into the failure message names the row that failed.
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_permission_mode(text), mode) << text;
}

}  // namespace
}  // namespace kavel
