// Where a picture lands in its display range, the black strips around it, and the bitmap the
// converter hands to GDI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video/VideoLayout.h"
#include "video/YuvToRgb.h"
#include "presentation_fixture.h"

namespace {

using video::Area;

std::vector<int> Edges(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

std::string Show(const Area& a) {
  return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
         std::to_string(a.height);
}

TEST(VideoLayoutTest, AutoScaleKeepsTheAspectRatioAndCentresThePicture) {
  struct Case {
    const char* name;
    Area range;
    int pictureWidth;
    int pictureHeight;
    bool autoScale;
    Area expected;
  };
  const std::vector<Case> cases = {
      {"same ratio, twice the size", {0, 0, 352, 288}, 704, 576, true, {0, 0, 352, 288}},
      {"wide picture in a square", {0, 0, 400, 400}, 1280, 720, true, {0, 87, 400, 225}},
      {"wide picture, range elsewhere", {50, 10, 400, 400}, 1280, 720, true, {50, 97, 400, 225}},
      {"tall picture in a wide range", {0, 0, 400, 200}, 352, 288, true, {78, 0, 244, 200}},
      {"tall picture, range elsewhere", {10, 5, 600, 200}, 352, 288, true, {188, 5, 244, 200}},
      {"ratios within 0.01 fill the range", {0, 0, 400, 300}, 704, 530, true, {0, 0, 400, 300}},
      {"ratios just over 0.01 apart do not", {0, 0, 400, 300}, 704, 524, true, {0, 1, 400, 297}},
      {"without auto-scale: the range", {5, 6, 400, 400}, 1280, 720, false, {5, 6, 400, 400}},
      {"no picture yet: the range", {0, 0, 352, 288}, 0, 0, true, {0, 0, 352, 288}},
      {"empty range: the range", {0, 0, 0, 288}, 704, 576, true, {0, 0, 0, 288}},
  };
  for (const Case& c : cases) {
    const Area out = video::OutputArea(c.range, c.pictureWidth, c.pictureHeight, c.autoScale);
    EXPECT_EQ(out, c.expected) << c.name << ": got " << Show(out);
  }
}

TEST(VideoLayoutTest, StripsCoverWhatTheOutputLeavesOfTheRange) {
  // Letterbox: top and bottom strips over the full width.
  video::Strips s = video::BorderStrips({0, 0, 400, 400}, {0, 87, 400, 225});
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(Edges(s.rects[0]), (std::vector<int>{0, 0, 400, 87}));
  EXPECT_EQ(Edges(s.rects[1]), (std::vector<int>{0, 312, 400, 399}));

  // Pillarbox in a range away from the origin: left and right strips over the full height.
  s = video::BorderStrips({10, 5, 600, 200}, {188, 5, 244, 200});
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(Edges(s.rects[0]), (std::vector<int>{10, 5, 188, 204}));
  EXPECT_EQ(Edges(s.rects[1]), (std::vector<int>{432, 5, 610, 204}));

  // The output fills the range: nothing to paint.
  EXPECT_EQ(video::BorderStrips({0, 0, 352, 288}, {0, 0, 352, 288}).count, 0);

  const RECT target = video::TargetRect({0, 87, 400, 225});
  EXPECT_EQ(Edges(target), (std::vector<int>{0, 87, 400, 311}));
}

// The bitmap GDI gets: rows bottom-up, B, G, R, each row padded to 4 bytes with zeros, for
// sizes whose rows need padding and for odd sizes whose last row and column share chroma.
TEST(VideoLayoutTest, BitmapRowsAreBottomUpPaddedAndMatchTheReference) {
  struct Size {
    int width;
    int height;
  };
  for (const Size size : {Size{16, 8}, Size{18, 6}, Size{6, 2}, Size{7, 5}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    present::YuvImage img(size.width, size.height);
    for (size_t i = 0; i < img.bytes.size(); ++i) img.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    video::YuvPicture picture;
    picture.y = img.Y();
    picture.u = img.U();
    picture.v = img.V();
    picture.width = size.width;
    picture.height = size.height;
    std::vector<uint8_t> scratch(static_cast<size_t>(size.width) * size.height * 3);
    const size_t stride = video::BitmapStride(size.width);
    EXPECT_EQ(stride % 4, 0u);
    EXPECT_GE(stride, static_cast<size_t>(size.width) * 3);
    EXPECT_LT(stride, static_cast<size_t>(size.width) * 3 + 4);
    // One guard byte past the end shows a write beyond the bitmap.
    std::vector<uint8_t> bitmap(video::BitmapBytes(size.width, size.height) + 1, 0xAB);
    video::ConvertToBgr(picture, scratch.data());
    video::FlipToBitmap(scratch.data(), size.width, size.height, bitmap.data());
    EXPECT_EQ(bitmap.back(), 0xAB);
    for (int y = 0; y < size.height; ++y) {
      const uint8_t* row = bitmap.data() + static_cast<size_t>(size.height - 1 - y) * stride;
      for (int x = 0; x < size.width; ++x) {
        const uint32_t got = present::Rgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
        ASSERT_EQ(got, present::ReferenceRgb(img, x, y)) << "pixel " << x << "," << y;
      }
      for (size_t pad = static_cast<size_t>(size.width) * 3; pad < stride; ++pad) ASSERT_EQ(row[pad], 0) << y;
    }
  }
}

}  // namespace
