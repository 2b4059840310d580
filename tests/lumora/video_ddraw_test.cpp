// Pictures through the display library's DirectDraw surfaces, and the fall-back to GDI when the
// driver offers no YUV format. The display library keeps its boundary window for the life of
// the process, so every test draws in children of one top-level window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ddraw.h"
#include "player_log_capture.h"
#include "presentation_fixture.h"

namespace {

using present::AreaIs;
using present::YuvImage;

// Large enough for the biggest child made here, 400 x 400, to lie inside it unclipped.
constexpr int kTopSide = 480;
// The display library shows YUV pictures through the window layer's own conversion.
constexpr int kTolerance = 12;
constexpr uint32_t kKeyColour = 0x000010;  // COLORREF 0x100000 as a pixel

// googletest sets an environment up once before the first test and tears it down after the last,
// so the window outlives every fixture. Top() is static because tests have no instance to ask; it
// returns null until SetUp has run.
class BoundaryWindow : public ::testing::Environment {
 public:
  void SetUp() override {
    windows_ = new testsupport::HeadlessWindows();
    top_ = plat::win::CreateTopLevel("video ddraw test", kTopSide, kTopSide);
  }
  void TearDown() override { delete windows_; }
  static HWND Top() { return top_; }

 private:
  testsupport::HeadlessWindows* windows_ = nullptr;
  static inline HWND top_ = nullptr;
};

// This initialiser runs before main, early enough for RUN_ALL_TESTS to find the environment.
// googletest takes ownership of the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new BoundaryWindow);

class VideoDDrawTest : public ::testing::Test {
 protected:
  // The driver is shared by the whole process. Resetting it on both sides of a test keeps one
  // test's empty format list from deciding how the next one draws.
  void SetUp() override { plat::ddraw::ResetDriver(); }
  void TearDown() override { plat::ddraw::ResetDriver(); }
};

// The colours run row by row: red and green on top, blue and yellow below. The area checks rely on
// this order.
YuvImage Quadrants(int width, int height) {
  const testsupport::YuvColour* colours[4] = {&testsupport::kYuvRed, &testsupport::kYuvGreen, &testsupport::kYuvBlue,
                                              &testsupport::kYuvYellow};
  YuvImage img(width, height);
  img.bytes = testsupport::QuadrantPicture(width, height, colours);
  return img;
}

TEST_F(VideoDDrawTest, APictureAppearsThroughTheDisplayLibrary) {
  PlayerLogCapture log;
  // The log capture has to exist already, because DirectDraw is set up while the chain is built.
  // The logged 352 x 288 is neither the window's size nor that of a picture, as none has been
  // shown yet.
  present::WindowChain screen(64, 48, true, BoundaryWindow::Top());
  EXPECT_EQ(log.LevelOf("DirectDraw Init width = 352, height = 288!"), 2);
  EXPECT_TRUE(screen.chain.renderer.DirectDrawOn());

  YuvImage img = Quadrants(64, 48);
  ASSERT_EQ(screen.chain.Show(img), kMediaOk);
  const ConvertedPicture out = screen.chain.converter.Output();
  // Planar output shows that YUV was passed on unconverted: 64 x 48 x 3 / 2 is 4608 bytes, where
  // 24-bit RGB would need 9216.
  EXPECT_TRUE(out.planar);
  EXPECT_EQ(out.bytes, 64u * 48u * 3u / 2u);
  EXPECT_EQ(log.Count("direct draw failed "), 0);

  const std::vector<uint32_t> px = screen.window.Pixels();
  // Away from the quadrant edges, where scaling blends neighbours.
  EXPECT_TRUE(AreaIs(px, 64, 4, 4, 28, 20, testsupport::kYuvRed.rgb, kTolerance));
  // Quadrants are 32 x 24, so this one starts at x = 32. The box from 36 to 60 and from 4 to 20
  // stays four pixels inside it on every side.
  EXPECT_TRUE(AreaIs(px, 64, 36, 4, 60, 20, testsupport::kYuvGreen.rgb, kTolerance));
  EXPECT_TRUE(AreaIs(px, 64, 4, 28, 28, 44, testsupport::kYuvBlue.rgb, kTolerance));
  EXPECT_TRUE(AreaIs(px, 64, 36, 28, 60, 44, testsupport::kYuvYellow.rgb, kTolerance));
}

TEST_F(VideoDDrawTest, WithoutAYuvFormatPicturesAppearThroughGdi) {
  // The list must be emptied before the chain is built, since the choice between DirectDraw and
  // GDI has been made by the time the constructor returns.
  plat::ddraw::SetFourCCCodes({});
  PlayerLogCapture log;
  present::WindowChain screen(64, 48, true, BoundaryWindow::Top());
  EXPECT_EQ(log.LevelOf("DirectDraw Init failed width = 352, height = 288!"), 2);
  EXPECT_EQ(log.CountPrefix("DirectDraw Init width"), 0);
  EXPECT_FALSE(screen.chain.renderer.DirectDrawOn());

  YuvImage img = Quadrants(64, 48);
  ASSERT_EQ(screen.chain.Show(img), kMediaOk);
  EXPECT_FALSE(screen.chain.converter.Output().planar);
  const std::vector<uint32_t> px = screen.window.Pixels();
  // GDI pixels come from the converter itself, so they must match exactly, without a tolerance.
  // Row 47 is left out because the GDI path does not copy the last row.
  for (int y = 0; y < 47; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(px[static_cast<size_t>(y) * 64 + x], present::ReferenceRgb(img, x, y));
}

TEST_F(VideoDDrawTest, RefreshPaintsStripsAndTheKeyColourUntilAPictureWasDrawn) {
  present::WindowChain screen(400, 400, true, BoundaryWindow::Top());
  ASSERT_TRUE(screen.chain.renderer.DirectDrawOn());
  // White is neither the key colour nor the black of the strips, so whatever Refresh leaves
  // unpainted shows up.
  screen.window.Paint(0xFFFFFF);
  ASSERT_EQ(screen.chain.renderer.Refresh(), 0);
  EXPECT_TRUE(AreaIs(screen.window.Pixels(), 400, 0, 0, 400, 400, kKeyColour));

  YuvImage img = YuvImage::Flat(1280, 720, testsupport::kYuvBlue);
  ASSERT_EQ(screen.chain.Show(img), kMediaOk);
  // Area holds x, y, width and height. The width fills 400, the height becomes 400 x 720 / 1280 =
  // 225, and the top is (400 - 225) / 2, cut to 87.
  EXPECT_EQ(screen.chain.renderer.OutputArea(), (video::Area{0, 87, 400, 225}));
  ASSERT_EQ(screen.chain.renderer.Refresh(), 0);
  const std::vector<uint32_t> px = screen.window.Pixels();
  EXPECT_TRUE(AreaIs(px, 400, 0, 0, 400, 87, 0));
  // The picture covers rows 87 to 311. The check keeps a few rows away from both ends, where
  // scaling may blend it with the strips.
  EXPECT_TRUE(AreaIs(px, 400, 0, 90, 400, 308, testsupport::kYuvBlue.rgb, kTolerance));
  EXPECT_TRUE(AreaIs(px, 400, 0, 312, 400, 399, 0));
}

TEST_F(VideoDDrawTest, StopReleasesTheSurfaceAndTheNextPictureRegistersItAgain) {
  PlayerLogCapture log;
  present::WindowChain screen(64, 48, true, BoundaryWindow::Top());
  YuvImage red = YuvImage::Flat(64, 48, testsupport::kYuvRed);
  YuvImage green = YuvImage::Flat(64, 48, testsupport::kYuvGreen);
  ASSERT_EQ(screen.chain.Show(red), kMediaOk);
  // Flat pictures have no inner edges, so nearly the whole window can be compared; only the two
  // bottom rows are left out.
  ASSERT_TRUE(AreaIs(screen.window.Pixels(), 64, 0, 0, 64, 46, testsupport::kYuvRed.rgb, kTolerance));

  ASSERT_EQ(screen.chain.renderer.SendCommand(kCmdStop, 0), kMediaOk);
  ASSERT_EQ(screen.chain.renderer.Refresh(), 0);
  EXPECT_TRUE(AreaIs(screen.window.Pixels(), 64, 0, 0, 64, 48, kKeyColour)) << "no picture is shown after a stop";

  // Nothing is set up again between the stop and this call, so Show alone has to bring the surface
  // back. The log count below covers both pictures.
  ASSERT_EQ(screen.chain.Show(green), kMediaOk);
  EXPECT_TRUE(AreaIs(screen.window.Pixels(), 64, 0, 0, 64, 46, testsupport::kYuvGreen.rgb, kTolerance));
  EXPECT_EQ(log.Count("direct draw failed "), 0);
}

}  // namespace
