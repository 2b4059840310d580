// The test picture: deterministic, moving, and carrying a frame number that reads back only when
// intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../../qorserver/src/media/TestPattern.h"

namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> y, u, v;
  Picture(int w, int h)
      : width(w),
        height(h),
        y(static_cast<size_t>(w) * h),
        u(static_cast<size_t>(w / 2) * (h / 2)),
        v(u.size()) {}
  void Draw(uint32_t number) {
    qorsim::DrawTestPattern(number, width, height, y.data(), width, u.data(), v.data(), width / 2);
  }
  bool Read(uint32_t* number) const {
    return qorsim::ReadTestPatternNumber(y.data(), width, width, height, number);
  }
};

struct Size {
  int width, height;
};
const Size kSizes[] = {{176, 144},  {320, 240},   {352, 288},  {704, 576},
                       {1280, 720}, {1920, 1088}, {2560, 1440}};

TEST(TestPatternTest, NumbersReadBackAtEverySize) {
  for (const Size& s : kSizes) {
    Picture p(s.width, s.height);
    for (uint32_t n : {0u, 1u, 9u, 255u, 65536u, 123456789u, 0x80000000u, 0xFFFFFFFFu}) {
      p.Draw(n);
      uint32_t got = 1;
      ASSERT_TRUE(p.Read(&got)) << s.width << "x" << s.height << " number " << n;
      EXPECT_EQ(got, n) << s.width << "x" << s.height;
    }
  }
}

TEST(TestPatternTest, SameNumberSamePictureAndThePictureMoves) {
  Picture a(352, 288), b(352, 288);
  a.Draw(42);
  b.Draw(42);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.u, b.u);
  EXPECT_EQ(a.v, b.v);
  // The next picture moves: luma texture changes over much of the picture, colour at least where
  // the bars and the box travel.
  b.Draw(43);
  size_t lumaChanged = 0, chromaChanged = 0;
  for (size_t i = 0; i < a.y.size(); ++i) lumaChanged += a.y[i] != b.y[i];
  for (size_t i = 0; i < a.u.size(); ++i) chromaChanged += a.u[i] != b.u[i] || a.v[i] != b.v[i];
  EXPECT_GT(lumaChanged, a.y.size() / 10);
  EXPECT_GT(chromaChanged, a.u.size() / 100);
}

TEST(TestPatternTest, DamagedCodeIsRefused) {
  Picture p(352, 288);
  p.Draw(777);
  uint32_t n = 0;
  ASSERT_TRUE(p.Read(&n));
  // Find a code cell by flipping pixels until the reading changes: every flip of a whole 8x8 cell
  // in the code block must be caught by the check field, and a half-grey cell must be refused.
  int refusedFlips = 0, refusedGreys = 0, cellsTried = 0;
  for (int cy = 16; cy < 16 + 3 * 8; cy += 8) {
    for (int cx = 16; cx < 16 + 16 * 8; cx += 8) {
      ++cellsTried;
      Picture flipped = p, grey = p;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          uint8_t& px = flipped.y[(cy + r) * p.width + cx + c];
          px = px > 128 ? 16 : 235;
          grey.y[(cy + r) * p.width + cx + c] = 128;
        }
      }
      uint32_t got = 0;
      if (!flipped.Read(&got)) ++refusedFlips;
      if (!grey.Read(&got)) ++refusedGreys;
    }
  }
  EXPECT_EQ(refusedFlips, cellsTried);
  EXPECT_EQ(refusedGreys, cellsTried);
}

TEST(TestPatternTest, PicturesWithoutACodeAreRefused) {
  uint32_t n = 0;
  for (uint8_t level : {uint8_t{0}, uint8_t{16}, uint8_t{128}, uint8_t{235}, uint8_t{255}}) {
    std::vector<uint8_t> flat(352 * 288, level);
    EXPECT_FALSE(qorsim::ReadTestPatternNumber(flat.data(), 352, 352, 288, &n)) << int(level);
  }
  // Pseudo-random binary blocks on the same grid: the check field rejects them.
  std::vector<uint8_t> noise(352 * 288);
  uint32_t state = 1;
  int accepted = 0;
  for (int trial = 0; trial < 200; ++trial) {
    for (int by = 0; by < 288; by += 8) {
      for (int bx = 0; bx < 352; bx += 8) {
        state = state * 1103515245u + 12345u;
        const uint8_t v = (state >> 16) & 1 ? 235 : 16;
        for (int r = 0; r < 8; ++r) std::fill_n(&noise[(by + r) * 352 + bx], 8, v);
      }
    }
    accepted += qorsim::ReadTestPatternNumber(noise.data(), 352, 352, 288, &n);
  }
  EXPECT_EQ(accepted, 0);
  // A picture too small for the code, and a picture of another size than drawn.
  EXPECT_FALSE(qorsim::ReadTestPatternNumber(noise.data(), 160, 160, 120, &n));
  Picture big(1280, 720);
  big.Draw(5);
  EXPECT_FALSE(qorsim::ReadTestPatternNumber(big.y.data(), 1280, 352, 288, &n));
}

TEST(TestPatternTest, StrideIsHonoured) {
  const int w = 352, h = 288, stride = 400;
  std::vector<uint8_t> y(stride * h, 0), u(200 * (h / 2), 0), v(200 * (h / 2), 0);
  qorsim::DrawTestPattern(31337, w, h, y.data(), stride, u.data(), v.data(), 200);
  for (int r = 0; r < h; ++r) {
    for (int x = w; x < stride; ++x) ASSERT_EQ(y[r * stride + x], 0) << "row " << r;
  }
  uint32_t n = 0;
  ASSERT_TRUE(qorsim::ReadTestPatternNumber(y.data(), stride, w, h, &n));
  EXPECT_EQ(n, 31337u);
}

}  // namespace
