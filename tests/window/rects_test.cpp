// Rectangle subtraction: what of the framebuffer the video layers leave to be drawn.
#include <gtest/gtest.h>

#include <vector>

#include "rects.h"

namespace {

using plat::win::detail::Intersect;
using plat::win::detail::IsEmpty;
using plat::win::detail::MakeRect;
using plat::win::detail::Subtract;

// Every point of the area is in exactly one piece when it is in no hole, in none otherwise.
void ExpectExactCover(const RECT& from, const std::vector<RECT>& holes, const std::vector<RECT>& pieces) {
  for (int y = from.top; y < from.bottom; ++y) {
    for (int x = from.left; x < from.right; ++x) {
      // A 1x1 cell, as right and bottom are exclusive: pixel (3,4) becomes the rectangle from 3,4
      // to 4,5.
      const RECT point = MakeRect(x, y, x + 1, y + 1);
      bool inHole = false;
      for (const RECT& h : holes) inHole = inHole || !IsEmpty(Intersect(point, h));
      int inPieces = 0;
      for (const RECT& p : pieces) inPieces += IsEmpty(Intersect(point, p)) ? 0 : 1;
      // Counting the pieces, rather than noting a hit, is what catches overlaps: a pixel covered
      // twice gives 2 instead of 1. A failed assertion leaves the helper at the first bad pixel.
      ASSERT_EQ(inPieces, inHole ? 0 : 1) << "at " << x << "," << y;
    }
  }
  // An empty piece meets no pixel, so the counts above cannot reveal one.
  for (const RECT& p : pieces) EXPECT_FALSE(IsEmpty(p));
}

TEST(RectSubtract, PiecesCoverExactlyWhatTheHolesLeave) {
  const RECT from = MakeRect(0, 0, 40, 30);
  // In the grid case the tiles leave two full-width strips, rows 13 to 14 and 28 to 29, which must
  // come back as pieces.
  const struct {
    const char* name;
    std::vector<RECT> holes;
  } cases[] = {
      {"no holes", {}},
      {"a hole in the middle", {MakeRect(10, 5, 30, 25)}},
      {"a hole covering everything", {MakeRect(-5, -5, 50, 50)}},
      {"a hole reaching past one side", {MakeRect(20, -10, 60, 10)}},
      {"a hole outside", {MakeRect(50, 50, 60, 60)}},
      {"an empty hole", {MakeRect(10, 10, 10, 20)}},
      {"a 2x2 grid of tiles with a caption gap",
       {MakeRect(0, 0, 20, 13), MakeRect(20, 0, 40, 13), MakeRect(0, 15, 20, 28), MakeRect(20, 15, 40, 28)}},
      {"overlapping holes", {MakeRect(5, 5, 25, 20), MakeRect(15, 10, 35, 28)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectExactCover(from, c.holes, Subtract(from, c.holes));
  }
}

TEST(RectSubtract, AnEmptyAreaHasNoPieces) {
  // Left equals right, so the area has no width although it is four rows high.
  EXPECT_TRUE(Subtract(MakeRect(5, 5, 5, 9), {}).empty());
}

}  // namespace
