#include "GridLayout.h"

#include <gtest/gtest.h>

namespace qorview {
namespace {

TEST(GridLayout, TilesCoverTheWindowWithoutOverlapForEveryGrid) {
  for (int side = 1; side <= 4; ++side) {
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1001, 667}, std::pair{640, 480}}) {
      const auto tiles = LayoutGrid(side, w, h);
      ASSERT_EQ(tiles.size(), static_cast<size_t>(side * side));
      // Every pixel belongs to at most one tile; the gaps are the only pixels of none.
      std::vector<int> owner(static_cast<size_t>(w * h), -1);
      for (size_t i = 0; i < tiles.size(); ++i) {
        for (const TileRect& r : {tiles[i].picture, tiles[i].caption}) {
          for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
              ASSERT_GE(x, 0);
              ASSERT_LT(x, w);
              ASSERT_LT(y, h);
              int& o = owner[static_cast<size_t>(y * w + x)];
              ASSERT_EQ(o, -1) << "side " << side << " pixel " << x << "," << y;
              o = static_cast<int>(i);
            }
        }
      }
      // The last tile reaches the window's corner: no strip is left unused.
      EXPECT_EQ(owner[static_cast<size_t>(w * h - 1)], side * side - 1);
      // The caption sits under its picture.
      for (const TileArea& t : tiles) {
        EXPECT_EQ(t.caption.y, t.picture.y + t.picture.height);
        EXPECT_EQ(t.caption.width, t.picture.width);
      }
    }
  }
}

TEST(GridLayout, ATileTooSmallForACaptionHasNone) {
  const auto tiles = LayoutGrid(4, 200, 200);  // 48 px high tiles
  for (const TileArea& t : tiles) EXPECT_EQ(t.caption.height, 0);
  EXPECT_EQ(LayoutSingle(1280, 720).caption.height, kCaptionHeight);
  EXPECT_EQ(LayoutSingle(1280, 720).picture.height, 720 - kCaptionHeight);
}

TEST(GridLayout, ClicksFindTheirTileAndGapsFindNone) {
  const auto tiles = LayoutGrid(2, 1000, 600);
  EXPECT_EQ(TileAt(tiles, 10, 10), 0);
  EXPECT_EQ(TileAt(tiles, 990, 10), 1);
  EXPECT_EQ(TileAt(tiles, 10, 590), 2);
  EXPECT_EQ(TileAt(tiles, 999, 599), 3);
  EXPECT_EQ(TileAt(tiles, 499, 10), -1);  // the gap after the first column
  EXPECT_EQ(TileAt(tiles, 1000, 10), -1);
}

TEST(GridLayout, FocusMovesWithinTheGrid) {
  struct Case {
    int focus, side, dx, dy, want;
  } cases[] = {
      {0, 2, 1, 0, 1}, {1, 2, 1, 0, 1},  {1, 2, 0, 1, 3}, {3, 2, 0, 1, 3},  {0, 3, -1, 0, 0},
      {4, 3, -1, 0, 3}, {4, 3, 0, -1, 1}, {8, 3, 1, 1, 8}, {0, 1, 1, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MoveFocus(c.focus, c.side, c.dx, c.dy), c.want) << c.focus << " " << c.side;
}

}  // namespace
}  // namespace qorview
