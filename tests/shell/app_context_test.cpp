#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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
  ASSERT_TRUE(main.outline);
  EXPECT_EQ(main.outline(320, 44), notch_outline(320, 44));
}

// The page's silhouette at rest, checked against its own worked outlines: for 320 x 44 the walls leave the
// fillets at (26, 26) and the bottom corners' curves end at x 49.67 and 270.33; for 620 x 320 the walls run
// from (26, 26) to the corners' curves at (63.57, 302.16), and the bottom edge from 84 to 536.
TEST(NotchOutline, FollowsThePagesSilhouette) {
  struct Case {
    std::uint32_t width, height;
    std::uint32_t row;
    std::uint32_t left, right;
  };
  const Case cases[] = {
      {320, 44, 0, 5, 315},      // the fillets leave the top edge steeply: 5.07 in at the middle of row 0
      {320, 44, 25, 26, 294},    // and end at (26, 26)
      {320, 44, 30, 28, 292},    // on the wall: 27.64 at 29.68, 1 across for every 18 down
      {320, 44, 43, 44, 276},    // the bottom corners' curves, on their way to 49.67 and 270.33
      {620, 320, 0, 5, 615},
      {620, 320, 300, 63, 557},  // the wall, 63.57 at 302.16
      {620, 320, 319, 78, 542},  // the corners, on their way to 84 and 536
  };
  for (const Case& c : cases) {
    const std::vector<RowSpan> rows = notch_outline(c.width, c.height);
    ASSERT_EQ(rows.size(), c.height);
    EXPECT_EQ(rows[c.row], (RowSpan{c.left, c.right})) << c.width << "x" << c.height << " row " << c.row << ": "
                                                       << rows[c.row].left << ".." << rows[c.row].right;
  }
  // Symmetric, and narrowing from top to bottom.
  for (const auto& [w, h] : {std::pair{320u, 44u}, std::pair{620u, 132u}, std::pair{620u, 640u}, std::pair{3u, 2u}}) {
    const std::vector<RowSpan> rows = notch_outline(w, h);
    for (std::size_t y = 0; y < rows.size(); ++y) {
      EXPECT_EQ(rows[y].left, w - rows[y].right) << w << "x" << h << " row " << y;
      if (y > 0) {
        EXPECT_GE(rows[y].left, rows[y - 1].left) << w << "x" << h << " row " << y;
      }
    }
  }
  EXPECT_TRUE(notch_outline(0, 0).empty());
}

}  // namespace
}  // namespace kavel::shell
