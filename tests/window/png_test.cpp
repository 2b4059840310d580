// Screenshots decoded by ffmpeg, not by us.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ddraw.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "testsupport/ddraw_rig.h"
#include "testsupport/files.h"
#include "testsupport/window_pictures.h"

namespace {

using testsupport::HeadlessWindows;

// ffmpeg's reading of a PNG as packed RGB bytes.
std::string DecodeWithFfmpeg(const std::string& png, const std::string& raw) {
  // The output is three bytes per pixel with no header and no row padding. -y overwrites a file
  // that is already there.
  const std::string command = "ffmpeg -v error -y -i '" + png + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'";
  // A failed run gives an empty string, which the caller notices by its size.
  if (std::system(command.c_str()) != 0) return "";
  return testsupport::ReadFile(raw);
}

TEST(Png, FfmpegReadsBackTheComposedPicture) {
  HeadlessWindows windows;
  testsupport::TempDir dir("qorpng");
  // A row takes 37 x 3 = 111 bytes, which is not a multiple of 4.
  HWND top = plat::win::CreateTopLevel("png", 37, 23);  // odd sizes: no row padding to hide errors
  HWND child = plat::win::CreateChild(top, 4, 3, 20, 12);
  HDC dc = GetDC(top);
  for (int y = 0; y < 23; ++y) {
    // Red rises by 7 per column and green by 11 per row, up to 252 and 242, so neither wraps and a
    // shifted or swapped row is noticed.
    for (int x = 0; x < 37; ++x) SetPixel(dc, x, y, RGB(x * 7, y * 11, (x * y) & 0xFF));
  }
  ReleaseDC(top, dc);

  // A video layer over the child, so the screenshot is the composed picture.
  testsupport::DirectDrawRig rig(top);
  ASSERT_TRUE(rig.Ok());
  IDirectDrawSurface* video = rig.MakeYuv(4, 4, MAKEFOURCC('I', '4', '2', '0'));
  ASSERT_NE(video, nullptr);
  // All four quadrants are green, so the stretch to 20 x 12 has no inner edges.
  const testsupport::YuvColour* green[4] = {&testsupport::kYuvGreen, &testsupport::kYuvGreen,
                                            &testsupport::kYuvGreen, &testsupport::kYuvGreen};
  ASSERT_EQ(testsupport::WriteI420(video, testsupport::QuadrantPicture(4, 4, green)), DD_OK);
  POINT origin{0, 0};
  // The blit needs screen coordinates, and the window is never moved here, so its position is
  // looked up and not assumed.
  ClientToScreen(child, &origin);
  RECT onScreen{origin.x, origin.y, origin.x + 20, origin.y + 12};
  ASSERT_EQ(rig.primary()->Blt(&onScreen, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);

  // Read before saving, so the file is compared with the same composed picture that the other
  // tests read.
  const auto expected = testsupport::ReadWindow(top);
  // (10, 8) lies inside the child. Without the video it would be RGB(70, 88, 80), and the
  // comparison below could pass with the layer missing from both pictures.
  ASSERT_TRUE(testsupport::NearColour(expected.At(10, 8), 0x00FF00, 4)) << testsupport::HexColour(expected.At(10, 8));
  const std::string png = dir.File("shot.png");
  ASSERT_TRUE(plat::win::SavePng(top, png.c_str()));
  const std::string rgb = DecodeWithFfmpeg(png, dir.File("shot.rgb"));
  ASSERT_EQ(rgb.size(), static_cast<size_t>(37 * 23 * 3));
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      // Pixel (10, 8) starts at byte (8 x 37 + 10) x 3 = 918.
      const size_t at = (static_cast<size_t>(y) * 37 + x) * 3;
      // char may be signed, so each byte passes through uint8_t first; otherwise 0xFF would spread
      // into the higher bits.
      const uint32_t decoded = (static_cast<uint32_t>(static_cast<uint8_t>(rgb[at])) << 16) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(rgb[at + 1])) << 8) |
                               static_cast<uint8_t>(rgb[at + 2]);
      // An exact match is required, as PNG loses nothing.
      ASSERT_EQ(decoded, expected.At(x, y)) << x << "," << y;
    }
  }
}

TEST(Png, OnlyTopLevelsAreSaved) {
  HeadlessWindows windows;
  testsupport::TempDir dir("qorpng");
  HWND top = plat::win::CreateTopLevel("png", 8, 8);
  HWND child = plat::win::CreateChild(top, 0, 0, 4, 4);
  EXPECT_FALSE(plat::win::SavePng(child, dir.File("child.png").c_str()));
  // A folder that does not exist makes SavePng return false; it is not created on the way.
  EXPECT_FALSE(plat::win::SavePng(top, (dir.Path() + "/missing/dir/x.png").c_str()));
}

}  // namespace
