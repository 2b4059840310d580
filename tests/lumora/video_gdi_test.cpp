// Pictures through the converter and the renderer's GDI path, read back from the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation_fixture.h"

namespace {

using present::Chain;
using present::ChildWindow;
using present::AreaIs;
using present::YuvImage;

constexpr uint32_t kBlack = 0;
constexpr uint32_t kWhite = 0xFFFFFF;

class VideoGdiTest : public ::testing::Test {
 protected:
  // As a fixture member this is built before the windows in a test body and destroyed after them,
  // afresh for each test.
  testsupport::HeadlessWindows windows_;
};

// Patterns that reach every part of the conversion: flat colours, values that clamp at both
// ends, chroma that differs from block to block, and rows that need padding.
struct Picture {
  const char* name;
  YuvImage image;
  // The default has bits above the 24 of a colour, so it cannot be mistaken for a real one, white
  // included.
  uint32_t nominal = 0xFFFFFFFF;  // the colour a flat picture stands for, when it is one
};

// The sizes run through 16 x 8, 32 x 16, 18 x 10 and 6 x 4, so buffers have to grow as well as
// shrink when the pictures are shown in this order.
std::vector<Picture> Pictures() {
  std::vector<Picture> out;
  for (const testsupport::YuvColour* c : {&testsupport::kYuvRed, &testsupport::kYuvGreen, &testsupport::kYuvBlue,
                                          &testsupport::kYuvYellow, &testsupport::kYuvMagenta})
    out.push_back({c->name, YuvImage::Flat(16, 8, *c), c->rgb});
  out.push_back({"all 255: clamps high", YuvImage::Flat(16, 8, 255, 255, 255)});
  out.push_back({"all 0: clamps low", YuvImage::Flat(16, 8, 0, 0, 0)});
  out.push_back({"luma 255, chroma 0", YuvImage::Flat(16, 8, 255, 0, 0)});
  out.push_back({"luma 0, chroma 255", YuvImage::Flat(16, 8, 0, 255, 255)});
  YuvImage blocks(32, 16);
  // Luma stays between 16 and 235. The steps of 7 and 13 make neighbours differ, so a pixel taken
  // from the wrong column or row is noticed.
  for (int y = 0; y < blocks.height; ++y)
    for (int x = 0; x < blocks.width; ++x) blocks.YAt(x, y) = static_cast<uint8_t>(16 + (x * 7 + y * 13) % 220);
  for (int cy = 0; cy < blocks.height / 2; ++cy)
    for (int cx = 0; cx < blocks.width / 2; ++cx) {
      // Neighbouring blocks differ by 53 across and 29 down, modulo 256, so chroma read from the
      // wrong block gives a wrong colour. At block (15, 7) the value is 998 % 256 = 230.
      blocks.UAt(cx, cy) = static_cast<uint8_t>((cx * 53 + cy * 29) % 256);
      blocks.VAt(cx, cy) = static_cast<uint8_t>(255 - (cx * 41 + cy * 17) % 256);
    }
  out.push_back({"chroma per block", blocks});
  YuvImage narrow(18, 10);  // rows of 54 bytes, padded to 56
  // The loop fills luma and both chroma planes, 270 bytes here. The cast wraps at 256: byte 3 is
  // 280 - 256 = 24.
  for (size_t i = 0; i < narrow.bytes.size(); ++i) narrow.bytes[i] = static_cast<uint8_t>(i * 91 + 7);
  out.push_back({"width 18", narrow});
  YuvImage tiny(6, 4);  // rows of 18 bytes, padded to 20
  for (size_t i = 0; i < tiny.bytes.size(); ++i) tiny.bytes[i] = static_cast<uint8_t>(i * 59 + 3);
  out.push_back({"width 6", tiny});
  return out;
}

// One chain shows every picture in turn, so each new size also remakes the buffers.
TEST_F(VideoGdiTest, PixelsEqualTheReferenceConversionAtOneToOne) {
  ChildWindow window(64, 48);
  Chain::Options o;
  o.dc = window.Dc();
  Chain chain(o);
  for (Picture& p : Pictures()) {
    SCOPED_TRACE(p.name);
    YuvImage& img = p.image;
    // A colour no flat picture here stands for, so that pixels the renderer did not touch can be
    // recognised afterwards.
    window.Paint(0x010203);
    // The range equals the picture, so no scaling disturbs the exact comparison. In these tests
    // MarkLayoutDirty follows every change of range before the next drawing.
    chain.SetRange(0, 0, img.width, img.height);
    chain.renderer.MarkLayoutDirty();
    ASSERT_EQ(chain.Show(img), kMediaOk);
    int w = 0;
    int h = 0;
    chain.renderer.GetParameter(kParamWidth, &w);
    chain.renderer.GetParameter(kParamHeight, &h);
    ASSERT_EQ(w, img.width);
    ASSERT_EQ(h, img.height);
    const std::vector<uint32_t> px = window.Pixels();
    // The last row of the output is not copied to the window.
    for (int y = 0; y < img.height - 1; ++y)
      for (int x = 0; x < img.width; ++x)
        ASSERT_EQ(px[static_cast<size_t>(y) * window.Width() + x], present::ReferenceRgb(img, x, y))
            << "pixel " << x << "," << y;
    // The loop above compares with a reference conversion; this compares with the colour the
    // picture stands for, and would catch an error common to converter and reference. Rounding is
    // allowed 3 per channel.
    if (p.nominal != 0xFFFFFFFF) {
      EXPECT_TRUE(testsupport::NearColour(px[0], p.nominal, 3)) << testsupport::HexColour(px[0]);
    }
    // The uncopied last row and everything right of the picture must keep the background, which
    // shows that row padding does not spill into the window.
    EXPECT_TRUE(AreaIs(px, window.Width(), 0, img.height - 1, img.width, img.height, 0x010203));
    EXPECT_TRUE(AreaIs(px, window.Width(), img.width, 0, window.Width(), window.Height(), 0x010203));
  }
}

TEST_F(VideoGdiTest, AWidePictureIsLetterboxedAndRefreshPaintsTheStripsBlack) {
  present::WindowChain screen(400, 400);
  ChildWindow& window = screen.window;
  Chain& chain = screen.chain;
  window.Paint(kWhite);
  YuvImage img = YuvImage::Flat(1280, 720, testsupport::kYuvRed);
  // The picture is flat, so the reference for one pixel holds for all of them.
  const uint32_t red = present::ReferenceRgb(img, 0, 0);
  ASSERT_EQ(chain.Show(img), kMediaOk);
  // 400 x 720 / 1280 gives 225 rows, and (400 - 225) / 2 is cut to 87, so the picture ends before
  // row 312. Row 311 is its last and is not copied, which is why the red checks stop at 311 and
  // the lower strip starts at 312.
  EXPECT_EQ(chain.renderer.OutputArea(), (video::Area{0, 87, 400, 225}));

  std::vector<uint32_t> px = window.Pixels();
  EXPECT_TRUE(AreaIs(px, 400, 0, 87, 400, 311, red));
  EXPECT_TRUE(AreaIs(px, 400, 0, 0, 400, 87, kWhite)) << "strips are painted by Refresh only";

  ASSERT_EQ(chain.renderer.Refresh(), 0);
  px = window.Pixels();
  EXPECT_TRUE(AreaIs(px, 400, 0, 0, 400, 87, kBlack));
  EXPECT_TRUE(AreaIs(px, 400, 0, 87, 400, 311, red));
  EXPECT_TRUE(AreaIs(px, 400, 0, 312, 400, 399, kBlack));
}

TEST_F(VideoGdiTest, OutputEqualsTheRangeWhenRatiosMatchOrAutoScaleIsOff) {
  ChildWindow window(400, 400);
  Chain::Options o;
  o.dc = window.Dc();
  Chain chain(o);
  YuvImage same = YuvImage::Flat(704, 576, testsupport::kYuvGreen);
  ASSERT_EQ(chain.Show(same), kMediaOk);
  // No range was set, and the output is 352 x 288 although the window is larger. 704 x 576 has the
  // same ratio, so no strips are needed.
  EXPECT_EQ(chain.renderer.OutputArea(), (video::Area{0, 0, 352, 288}));
  EXPECT_TRUE(AreaIs(window.Pixels(), 400, 0, 0, 352, 287, present::ReferenceRgb(same, 0, 0)));

  window.Paint(kWhite);
  chain.SetRange(0, 0, 400, 400);
  // With scaling to the ratio on, this picture would get 225 of the 400 rows. With it off, it is
  // stretched over the whole range, and the Refresh below has no strips to paint black.
  chain.renderer.SetAutoScale(false);
  chain.renderer.MarkLayoutDirty();
  YuvImage wide = YuvImage::Flat(1280, 720, testsupport::kYuvRed);
  ASSERT_EQ(chain.Show(wide), kMediaOk);
  EXPECT_EQ(chain.renderer.OutputArea(), (video::Area{0, 0, 400, 400}));
  ASSERT_EQ(chain.renderer.Refresh(), 0);
  EXPECT_TRUE(AreaIs(window.Pixels(), 400, 0, 0, 400, 399, present::ReferenceRgb(wide, 0, 0)));
}

// The area a text of the overlay font covers when drawn at (x, y), with a pixel of slack
// for glyphs that reach past their advance.
struct Box {
  int left;
  int top;
  int right;
  int bottom;
};

// Measures the text in a memory DC and places it 10 pixels from its corner. A text of 50 x 16 at
// the lower right of 240 x 120 starts at (180, 94), and its box runs from 178 to 233 and from 92
// to 113.
Box TextBox(const std::string& text, bool lowerRight, int width, int height) {
  HDC dc = CreateCompatibleDC(nullptr);
  // These values have to match the font the overlay is drawn with, or the measured box will not
  // fit the text.
  HFONT font = CreateFontA(16, 0, 0, 0, 100, 0, 0, 0, 1, 3, 1, 0, 0x32, "楷体_GB2312");
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size;
  EXPECT_TRUE(GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size));
  // The old font goes back in first, since GDI cannot properly delete a font that is still
  // selected into a DC.
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  const int x = lowerRight ? width - size.cx - 10 : 10;
  const int y = lowerRight ? height - size.cy - 10 : 10;
  return {x - 2, y - 2, x + size.cx + 3, y + size.cy + 3};
}

TEST_F(VideoGdiTest, OverlayTextAndPictureTimeAreDrawnInTheirCornersOnly) {
  constexpr int kW = 240;
  constexpr int kH = 120;
  present::WindowChain screen(kW, kH);
  ChildWindow& window = screen.window;
  Chain& chain = screen.chain;
  // A flat picture leaves the text as the only source of pixels that are not grey.
  YuvImage img = YuvImage::Flat(kW, kH, 126, 128, 128);
  const uint32_t grey = present::ReferenceRgb(img, 0, 0);
  const std::string text = "Gate 7";
  const std::string time = "2024-05-06 07:08:09";

  struct Case {
    const char* name;
    bool showText;
    bool showTime;
    const char* overlay;
    const char* pictureTime;
    std::vector<Box> boxes;  // where pixels must change, and nowhere else
  };
  // An empty list of boxes means that no pixel may change. The last two cases reach that in
  // different ways: nothing to draw, and text present but switched off.
  const std::vector<Case> cases = {
      {"text", true, false, text.c_str(), time.c_str(), {TextBox(text, true, kW, kH)}},
      {"time", false, true, text.c_str(), time.c_str(), {TextBox(time, false, kW, kH)}},
      {"both", true, true, text.c_str(), time.c_str(), {TextBox(text, true, kW, kH), TextBox(time, false, kW, kH)}},
      {"empty text, no time", true, true, "", nullptr, {}},
      {"flags off", false, false, text.c_str(), time.c_str(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain.converter.SetOverlayFlags(c.showText, c.showTime);
    chain.converter.SetOverlayText(c.overlay);
    // Every case shows the picture again on the same chain, so text left over from the case before
    // would count as a change outside the boxes.
    ASSERT_EQ(chain.Show(img, c.pictureTime), kMediaOk);
    const std::vector<uint32_t> px = window.Pixels();
    std::vector<int> changedIn(c.boxes.size(), 0);
    for (int y = 0; y < kH - 1; ++y)
      for (int x = 0; x < kW; ++x) {
        if (px[static_cast<size_t>(y) * kW + x] == grey) continue;
        bool inside = false;
        for (size_t b = 0; b < c.boxes.size(); ++b) {
          const Box& box = c.boxes[b];
          if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) {
            inside = true;
            ++changedIn[b];
          }
        }
        ASSERT_TRUE(inside) << "pixel " << x << "," << y << " changed outside the text";
      }
    // Without this the test would also pass if no text were drawn. More than ten changed pixels
    // are asked of each box.
    for (size_t b = 0; b < c.boxes.size(); ++b) EXPECT_GT(changedIn[b], 10) << "box " << b;
  }
}

TEST_F(VideoGdiTest, StopClearsThePictureSoTheNextRefreshShowsBlack) {
  present::WindowChain screen(64, 48);
  ChildWindow& window = screen.window;
  Chain& chain = screen.chain;
  YuvImage img = YuvImage::Flat(64, 48, testsupport::kYuvGreen);
  ASSERT_EQ(chain.Show(img), kMediaOk);
  ASSERT_TRUE(AreaIs(window.Pixels(), 64, 0, 0, 64, 47, present::ReferenceRgb(img, 0, 0)));

  ASSERT_EQ(chain.renderer.SendCommand(kCmdStop, 0), kMediaOk);
  // Refresh draws what the renderer still holds, without a new picture from the converter, so
  // black here means that the stop cleared it.
  ASSERT_EQ(chain.renderer.Refresh(), 0);
  EXPECT_TRUE(AreaIs(window.Pixels(), 64, 0, 0, 64, 47, kBlack));
  // A new range stretches the picture the renderer holds into the new bitmap: the old one
  // does not come back.
  chain.SetRange(0, 0, 32, 24);
  chain.renderer.MarkLayoutDirty();
  ASSERT_EQ(chain.renderer.Refresh(), 0);
  EXPECT_TRUE(AreaIs(window.Pixels(), 64, 0, 0, 32, 23, kBlack));
  chain.SetRange(0, 0, 64, 48);
  // There is no refresh after the range is restored; the Show below is the first to draw with it.
  chain.renderer.MarkLayoutDirty();

  // The next picture is drawn as before.
  ASSERT_EQ(chain.Show(img), kMediaOk);
  EXPECT_TRUE(AreaIs(window.Pixels(), 64, 0, 0, 64, 47, present::ReferenceRgb(img, 0, 0)));
}

TEST_F(VideoGdiTest, APausedConverterKeepsTheLastPictureAndAResetOneDrawsAgain) {
  present::WindowChain screen(64, 48);
  ChildWindow& window = screen.window;
  Chain& chain = screen.chain;
  YuvImage green = YuvImage::Flat(64, 48, testsupport::kYuvGreen);
  YuvImage blue = YuvImage::Flat(64, 48, testsupport::kYuvBlue);
  ASSERT_EQ(chain.Show(green), kMediaOk);

  ASSERT_EQ(chain.converter.SendCommand(kCmdPause, 0), kMediaOk);
  EXPECT_EQ(chain.converter.State(), kStatePaused);
  // The result is not checked, only the window: green must stay while the converter is paused.
  chain.Show(blue);
  EXPECT_TRUE(AreaIs(window.Pixels(), 64, 0, 0, 64, 47, present::ReferenceRgb(green, 0, 0)));
  ASSERT_EQ(chain.converter.SendCommand(kCmdResume, 0), kMediaOk);
  ASSERT_EQ(chain.Show(blue), kMediaOk);
  EXPECT_TRUE(AreaIs(window.Pixels(), 64, 0, 0, 64, 47, present::ReferenceRgb(blue, 0, 0)));

  // A reset takes the buffer from the renderer: a refresh then draws no stale memory, and the
  // next picture makes a new buffer.
  ASSERT_EQ(chain.converter.SendCommand(kCmdReset, 0), kMediaOk);
  EXPECT_EQ(chain.converter.Output().data, nullptr);
  // Starts at -1 so that the 0 checked below must have been written by GetParameter.
  int w = -1;
  chain.converter.GetParameter(kParamWidth, &w);
  EXPECT_EQ(w, 0);
  // The converter has no buffer now, so this call covers a refresh with nothing to draw from; it
  // must still report success.
  EXPECT_EQ(chain.renderer.Refresh(), 0);
  ASSERT_EQ(chain.Show(green), kMediaOk);
  EXPECT_TRUE(AreaIs(window.Pixels(), 64, 0, 0, 64, 47, present::ReferenceRgb(green, 0, 0)));
}

}  // namespace
