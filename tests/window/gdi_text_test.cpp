/*
 * Checks measuring and drawing of text with a 16-pixel font in a child window. The extent ties the
 * tests together: it is measured with the font selected in the same context and then used as the
 * exact box in which TextOutA may change pixels. Drawn text is read back from the top level, where
 * the child's (0, 0) is (10, 10).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gdi.h"
#include "platform/window.h"
#include "testsupport/window_pictures.h"

namespace {

using testsupport::HeadlessWindows;
using testsupport::ReadWindow;

constexpr uint32_t kBackground = 0x102030;

class GdiText : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = plat::win::CreateTopLevel("text", 300, 120);
    child_ = plat::win::CreateChild(top_, 10, 10, 280, 100);
    testsupport::PaintWindow(top_, kBackground);
    // The overlay font of the presentation.
    font_ = CreateFontA(16, 0, 0, 0, 100, 0, 0, 0, 0, 3, 2, 0, 0x32, "楷体_GB2312");
  }
  void TearDown() override { DeleteObject(font_); }

  // The length is given in bytes, so the Chinese text is passed whole although it has only four
  // characters.
  SIZE Extent(HDC dc, const std::string& text) {
    SIZE size;
    EXPECT_TRUE(GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size));
    return size;
  }

  HeadlessWindows windows_;
  HWND top_ = nullptr;
  HWND child_ = nullptr;
  HFONT font_ = nullptr;
};

TEST_F(GdiText, ExtentGrowsWithTheText) {
  HDC dc = GetDC(child_);
  SelectObject(dc, font_);
  const SIZE one = Extent(dc, "1");
  const SIZE time = Extent(dc, "2024-05-06 12:34:56");
  const SIZE cjk = Extent(dc, "摄像机一");
  EXPECT_GT(one.cx, 0);
  // The text has 19 characters, so even with narrow punctuation it must be wider than ten digits.
  EXPECT_GT(time.cx, one.cx * 10);
  EXPECT_EQ(time.cy, 16) << "a positive height is the cell height";
  // On average each character must be wider than 8 pixels, half the cell height.
  EXPECT_GT(cjk.cx, 4 * 8) << "four wide characters";
  const SIZE empty = Extent(dc, "");
  EXPECT_EQ(empty.cx, 0);
  ReleaseDC(child_, dc);
}

TEST_F(GdiText, TextDrawsInsideItsExtentOnly) {
  for (const char* text : {"Cam 01 12:00:00", "摄像机一"}) {
    SCOPED_TRACE(text);
    // New windows for each text, so the second is compared with a clean background.
    SetUp();
    HDC dc = GetDC(child_);
    SelectObject(dc, font_);
    // Leaves the pixels between the strokes alone, so any change inside the box comes from a
    // glyph.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    const int length = static_cast<int>(std::strlen(text));
    const SIZE size = Extent(dc, text);
    ASSERT_TRUE(TextOutA(dc, 20, 30, text, length));
    ReleaseDC(child_, dc);

    const auto shot = ReadWindow(top_);
    int changed = 0;
    uint32_t brightest = 0;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        // The text starts at the child's (20, 30), which is (30, 40) in the top level.
        const bool inside = x >= 30 && x < 30 + size.cx && y >= 40 && y < 40 + size.cy;
        const uint32_t p = shot.At(x, y);
        if (!inside) {
          ASSERT_EQ(p, kBackground) << "outside the extent at " << x << "," << y;
        } else if (p != kBackground) {
          ++changed;
          // Tracks the red channel only, which the background holds at 0x10.
          brightest = std::max(brightest, p >> 16);
          // White blended over the background: every channel rises, none falls.
          ASSERT_GE(p & 0xFF, kBackground & 0xFF);
          ASSERT_GE(p & 0xFF00, kBackground & 0xFF00);
        }
      }
    }
    EXPECT_GT(changed, 20) << "glyph pixels drawn";
    // Blending evenly from 0x10 to 0xFF, this takes about 74% coverage, so faint edges alone do
    // not pass.
    EXPECT_GE(brightest, 0xC0u) << "glyph strokes close to the text colour";
  }
}

TEST_F(GdiText, OpaqueBackgroundFillsTheExtent) {
  HDC dc = GetDC(child_);
  SelectObject(dc, font_);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(0, 0, 255));
  SetTextColor(dc, RGB(255, 255, 0));
  // Measured before drawing, since the corner checks below are placed by it.
  const SIZE size = Extent(dc, "ab");
  ASSERT_TRUE(TextOutA(dc, 0, 0, "ab", 2));
  ReleaseDC(child_, dc);
  const auto shot = ReadWindow(top_);
  // The corners of the cell are background, not text.
  EXPECT_EQ(shot.At(10, 10), 0x0000FFu);
  // The extent leaves out its far edge: the last column is cx - 1, and column cx is untouched.
  EXPECT_EQ(shot.At(10 + size.cx - 1, 10 + size.cy - 1), 0x0000FFu);
  EXPECT_EQ(shot.At(10 + size.cx, 10), kBackground);
}

TEST_F(GdiText, ClippedToTheWindow) {
  HDC dc = GetDC(child_);
  SelectObject(dc, font_);
  // Opaque mode fills the whole cell, so a missing clip would certainly paint the columns left of
  // the child.
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(255, 0, 0));
  // Starts 5 pixels left of the child: the part over the parent must not be drawn.
  ASSERT_TRUE(TextOutA(dc, -5, 0, "WWWW", 4));
  ReleaseDC(child_, dc);
  const auto shot = ReadWindow(top_);
  // The 16 rows of the text cell and the 5 columns that fall outside the child.
  for (int y = 10; y < 26; ++y) {
    for (int x = 5; x < 10; ++x) EXPECT_EQ(shot.At(x, y), kBackground);
  }
  // The text's sixth column is the first one inside, which proves that the text was drawn at all.
  EXPECT_EQ(shot.At(10, 10), 0xFF0000u);
}

}  // namespace
