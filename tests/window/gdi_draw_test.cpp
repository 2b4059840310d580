/*
 * Checks GDI drawing, pixel by pixel, in a child window and in memory contexts. Most tests take
 * the child's context, draw, release it and read the top level back, where the child's (0, 0) is
 * (20, 30). Colours come in three layouts: RGB() builds a COLORREF with red in the low byte, the
 * framebuffer holds 0x00RRGGBB, and 24-bit DIB rows store blue first. Expected values are written
 * in the framebuffer's layout unless a test reads through GetPixel or the raw bits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "testsupport/window_pictures.h"

namespace {

using testsupport::HeadlessWindows;
using testsupport::ReadWindow;

// The three channels differ, so a swap of red and blue shows up even in the background.
constexpr uint32_t kBackground = 0x203040;  // as the framebuffer stores it

// A 24-bit DIB of the given pixels (0x00RRGGBB, listed top row first), rows padded to 4 bytes,
// stored bottom-up or top-down.
struct Dib {
  // topDown must hold at least width x height pixels, and height is passed as a positive number
  // for either layout.
  Dib(int width, int height, const std::vector<uint32_t>& topDown, bool bottomUp) {
    info.bmiHeader.biWidth = width;
    // In a BITMAPINFOHEADER a negative height means the first stored row is the top one.
    info.bmiHeader.biHeight = bottomUp ? height : -height;
    // Rounds up to a multiple of 4: 3 pixels are 9 bytes and take 12, 1 pixel is 3 bytes and takes
    // 4.
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    bits.assign(rowBytes * height, 0xEE);  // padding that must never show
    for (int r = 0; r < height; ++r) {
      // Bottom-up, the top row of a two-row picture goes to stored row 1 and the bottom row to 0.
      uint8_t* row = bits.data() + (bottomUp ? height - 1 - r : r) * rowBytes;
      for (int c = 0; c < width; ++c) {
        const uint32_t p = topDown[static_cast<size_t>(r) * width + c];
        // Blue, green, red: 0xFF0000 is stored as 00 00 FF, each cast keeping only the low byte.
        row[c * 3] = static_cast<uint8_t>(p);
        row[c * 3 + 1] = static_cast<uint8_t>(p >> 8);
        row[c * 3 + 2] = static_cast<uint8_t>(p >> 16);
      }
    }
  }
  BITMAPINFO info;
  std::vector<uint8_t> bits;
};

class GdiDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = plat::win::CreateTopLevel("gdi", 120, 100);
    child_ = plat::win::CreateChild(top_, 20, 30, 50, 40);
    testsupport::PaintWindow(top_, kBackground);
  }

  // Outlives the handles below for the whole test, as it is built before SetUp and destroyed after
  // TearDown.
  HeadlessWindows windows_;
  HWND top_ = nullptr;
  HWND child_ = nullptr;
};

// Six different colours, so a swapped row, column or channel cannot go unnoticed.
const std::vector<uint32_t> kSixPixels = {0xFF0000, 0x00FF00, 0x0000FF,   // top row
                                          0xFFFF00, 0x00FFFF, 0xFF00FF};  // bottom row

TEST_F(GdiDraw, StretchDIBitsLandsRightSideUpStretchedNearest) {
  for (bool bottomUp : {true, false}) {
    SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
    // Makes a new, freshly painted pair of windows, so the second pass cannot succeed on pixels
    // left by the first.
    SetUp();
    Dib dib(3, 2, kSixPixels, bottomUp);
    HDC dc = GetDC(child_);
    // This mode drops or repeats pixels without combining them, which the exact comparison below
    // depends on.
    SetStretchBltMode(dc, COLORONCOLOR);
    // The result counts source rows, 2, and not the 4 rows drawn.
    ASSERT_EQ(StretchDIBits(dc, 10, 5, 6, 4, 0, 0, 3, 2, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY), 2);
    ReleaseDC(child_, dc);

    const auto shot = ReadWindow(top_);
    // The child's (10, 5) is the top level's (30, 35); every source pixel covers 2 x 2.
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        // The last pixel, x 5 and y 3, takes source row 1 and column 2, which is entry 5.
        EXPECT_EQ(shot.At(30 + x, 35 + y), kSixPixels[(y / 2) * 3 + x / 2]) << x << "," << y;
      }
    }
    // The frame around the drawn block, which covers columns 30 to 35 and rows 35 to 38.
    for (int x = 29; x <= 36; ++x) {
      EXPECT_EQ(shot.At(x, 34), kBackground);
      EXPECT_EQ(shot.At(x, 39), kBackground);
    }
    EXPECT_EQ(shot.At(29, 35), kBackground);
    EXPECT_EQ(shot.At(36, 38), kBackground);
  }
}

TEST_F(GdiDraw, StretchDIBitsShrinksBySampling) {
  // 4 x 1 → 2 x 1 keeps source columns 0 and 2.
  Dib dib(4, 1, {0x110000, 0x220000, 0x330000, 0x440000}, true);
  HDC dc = GetDC(child_);
  // Destination column x reads source column x * 4 / 2. No stretch mode is set, so the context's
  // default has to sample as well.
  ASSERT_GT(StretchDIBits(dc, 0, 0, 2, 1, 0, 0, 4, 1, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY), 0);
  ReleaseDC(child_, dc);
  const auto shot = ReadWindow(top_);
  EXPECT_EQ(shot.At(20, 30), 0x110000u);
  EXPECT_EQ(shot.At(21, 30), 0x330000u);
  EXPECT_EQ(shot.At(22, 30), kBackground);
}

TEST_F(GdiDraw, DrawingStaysInsideTheChild) {
  Dib dib(1, 1, {0x00FF00}, true);
  HDC dc = GetDC(child_);
  // 30 wide from the child's x 40: only 10 columns fit in the 50-wide child; likewise up and left.
  StretchDIBits(dc, 40, 30, 30, 30, 0, 0, 1, 1, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY);
  // Only the 3 x 3 pixels from the child's corner are inside; the rest would fall on the parent.
  RECT spill{-5, -5, 3, 3};
  FillRect(dc, &spill, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(child_, dc);

  const auto shot = ReadWindow(top_);
  // The child's last pixel, followed by its neighbours to the right and below, which belong to the
  // parent.
  EXPECT_EQ(shot.At(20 + 49, 30 + 39), 0x00FF00u);
  EXPECT_EQ(shot.At(20 + 50, 30 + 39), kBackground);
  EXPECT_EQ(shot.At(20 + 49, 30 + 40), kBackground);
  EXPECT_EQ(shot.At(20, 30), 0xFFFFFFu);
  EXPECT_EQ(shot.At(19, 30), kBackground);
  EXPECT_EQ(shot.At(20, 29), kBackground);
}

TEST_F(GdiDraw, FillRectLeavesOutRightAndBottom) {
  HDC dc = GetDC(child_);
  RECT r{2, 3, 5, 7};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  ASSERT_NE(FillRect(dc, &r, red), 0);
  ReleaseDC(child_, dc);
  DeleteObject(red);

  const auto shot = ReadWindow(top_);
  // Scans past the rectangle on all sides: columns 2 to 4 and rows 3 to 6 are red, the rest is
  // not.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 7;
      EXPECT_EQ(shot.At(20 + x, 30 + y), inside ? 0xFF0000u : kBackground) << x << "," << y;
    }
  }
}

TEST_F(GdiDraw, AHiddenWindowTakesNoPaint) {
  plat::win::ShowWindow(child_, false);
  // Getting and using the context of a hidden window works as usual; the paint has no effect on
  // the child or on the parent under it.
  HDC dc = GetDC(child_);
  RECT all{0, 0, 50, 40};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(child_, dc);
  const auto shot = ReadWindow(top_);
  EXPECT_EQ(shot.At(20, 30), kBackground);
  EXPECT_EQ(shot.At(45, 50), kBackground);
}

TEST_F(GdiDraw, BitBltCopiesFromAMemoryContext) {
  HDC screen = GetDC(child_);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  // The previous bitmap is kept because it must be selected back before this one can be deleted.
  HGDIOBJ old = SelectObject(memory, bitmap);
  ASSERT_NE(old, nullptr);
  RECT all{0, 0, 8, 8};
  // Blue covers columns and rows 2 and 3. Copying from (2, 2) puts it in the first two columns and
  // rows of the target.
  RECT corner{2, 2, 4, 4};
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(memory, &corner, blue);

  // The 4 x 4 block at (2, 2) of the bitmap goes to the child's (1, 2).
  ASSERT_TRUE(BitBlt(screen, 1, 2, 4, 4, memory, 2, 2, SRCCOPY));
  // Read while the context is still held, so the copy must show without waiting for ReleaseDC.
  const auto shot = ReadWindow(top_);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(shot.At(21 + x, 32 + y), (x < 2 && y < 2) ? 0x0000FFu : 0u) << x << "," << y;
    }
  }
  EXPECT_EQ(shot.At(25, 32), kBackground);
  EXPECT_EQ(shot.At(21, 36), kBackground);

  // Selecting the old bitmap frees the new one, and without it DeleteObject would return false.
  SelectObject(memory, old);
  EXPECT_TRUE(DeleteObject(bitmap));
  DeleteObject(blue);
  DeleteDC(memory);
  ReleaseDC(child_, screen);
}

TEST_F(GdiDraw, DibSectionKeepsItsBottomUpLayout) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = 5;
  // A positive height makes the section bottom-up.
  info.bmiHeader.biHeight = 3;
  void* bits = nullptr;
  // The section owns the memory behind bits, so the pointer is good only until
  // DeleteObject(section).
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, section);
  RECT topRow{0, 0, 5, 1};
  HBRUSH orange = CreateSolidBrush(RGB(255, 128, 0));
  FillRect(memory, &topRow, orange);

  // Rows are 16 bytes (15 padded); the top row is stored last.
  const auto* bytes = static_cast<const uint8_t*>(bits);
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(bytes[2 * 16 + c * 3], 0);
    EXPECT_EQ(bytes[2 * 16 + c * 3 + 1], 128);
    EXPECT_EQ(bytes[2 * 16 + c * 3 + 2], 255);
    EXPECT_EQ(bytes[c * 3 + 2], 0) << "the bottom row stays black";
  }
  // Handed to StretchDIBits, the same bits show the orange row on top.
  HDC dc = GetDC(child_);
  // The same header describes the bits as bottom-up, so the row stored last is drawn first.
  StretchDIBits(dc, 0, 0, 5, 3, 0, 0, 5, 3, bits, &info, DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(child_, dc);
  const auto shot = ReadWindow(top_);
  EXPECT_EQ(shot.At(20, 30), 0xFF8000u);
  EXPECT_EQ(shot.At(20, 32), 0u);

  SelectObject(memory, old);
  DeleteObject(orange);
  DeleteObject(section);
  DeleteDC(memory);
}

// A bitmap can be selected into one context at a time and cannot be deleted while it is there. It
// is freed by selecting another bitmap or by deleting the context.
TEST_F(GdiDraw, ABitmapLivesInOneContextAndIsNotDeletedThere) {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 4, 4);
  HGDIOBJ old = SelectObject(first, bitmap);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));
  // SelectObject returns what it replaced, here the bitmap, which is now free for the second
  // context.
  EXPECT_EQ(SelectObject(first, old), bitmap);
  EXPECT_NE(SelectObject(second, bitmap), nullptr);
  // Deleting the context lets go of the bitmap still selected in it, so the next DeleteObject
  // succeeds.
  DeleteDC(second);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap)) << "already gone";
  EXPECT_EQ(SelectObject(first, bitmap), nullptr);
  DeleteDC(first);
}

TEST_F(GdiDraw, SetPixelAndGetPixelSpeakColorref) {
  HDC dc = GetDC(child_);
  // RGB(1, 2, 3) is 0x030201 as a COLORREF, while the framebuffer shows 0x010203.
  EXPECT_EQ(SetPixel(dc, 1, 1, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x20, 0x30, 0x40));
  ReleaseDC(child_, dc);
  EXPECT_EQ(ReadWindow(top_).At(21, 31), 0x010203u);
  EXPECT_EQ(GetPixel(dc, 1, 1), CLR_INVALID) << "a released context draws nothing";
}

}  // namespace
