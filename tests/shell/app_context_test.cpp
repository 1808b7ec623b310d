#include "shell/app_context.h"

#include <gtest/gtest.h>

#include "test_page.h"

namespace kavel::shell {
namespace {

TEST(AppContext, IconIsThirtyTwoSquareStraightRgba) {
  const WindowIcon icon = window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Corners are see-through (the tile is rounded); the middle of the tile is opaque and near-black.
  EXPECT_EQ(icon.rgba[3], 0);
  const std::size_t middle = (24 * 32 + 16) * 4;
  EXPECT_EQ(icon.rgba[middle + 3], 255);
  EXPECT_LT(icon.rgba[middle], 0x30);
}

TEST(AppContext, BuiltOnItsOwnThread) {
  auto context = build_app_context_on_own_thread(testing::test_page_assets());
  if (auto available = web_view_available(); !available) {
    // A build without a web view cannot create the context, and says so.
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(context.message(), available.message());
    EXPECT_NE(context.message().find("failed to create the application context"), std::string::npos);
    return;
  }
  ASSERT_TRUE(context.ok()) << context.message();
  EXPECT_EQ(context->identifier, "dev.quillmoore.windows");
  EXPECT_EQ(context->package.version, (Version{0, 2, 0, "", ""}));
  EXPECT_EQ(context->package.program_name, "glimmerdeck");
  ASSERT_EQ(context->windows.size(), 1u);
  const WindowConfig& main = context->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Kavel");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 320);
  EXPECT_EQ(main.height, 44);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.shadow);
  EXPECT_TRUE(main.transparent);
  EXPECT_TRUE(main.always_on_top);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_EQ(context->content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:");
  EXPECT_EQ(context->assets, &testing::test_page_assets());
}

}  // namespace
}  // namespace kavel::shell
