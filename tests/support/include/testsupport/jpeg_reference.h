// What a JPEG frame should become as a YUV 4:2:0 picture, worked out without the engine: djpeg
// (libjpeg-turbo-progs) decodes it with the engine's options (floating-point DCT, no fancy
// upsampling), and the BT.601 studio-range rule is applied here on its own. Header only.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/files.h"

namespace testsupport {

struct RgbPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows of R, G, B
};

// djpeg's picture of one JPEG frame; width 0 when it wrote none.
inline RgbPicture DjpegPicture(const std::vector<uint8_t>& jpeg) {
  TempDir dir("djpeg");
  const std::string in = dir.File("in.jpg"), out = dir.File("out.ppm");
  WriteFile(in, std::string(jpeg.begin(), jpeg.end()));
  // A truncated file makes djpeg warn and exit with 2; its picture is still written.
  const std::string command = "djpeg -dct float -nosmooth -ppm -outfile " + out + " " + in + " 2>/dev/null";
  (void)!std::system(command.c_str());
  const std::string ppm = ReadFile(out);
  RgbPicture rgb;
  std::istringstream head(ppm);
  std::string magic;
  int maxval = 0;
  head >> magic >> rgb.width >> rgb.height >> maxval;
  if (magic != "P6" || maxval != 255) return RgbPicture{};
  const size_t start = static_cast<size_t>(head.tellg()) + 1;  // one whitespace byte after maxval
  rgb.pixels.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start), ppm.end());
  EXPECT_EQ(rgb.pixels.size(), static_cast<size_t>(rgb.width) * rgb.height * 3);
  return rgb;
}

// Each coefficient times value x 256, truncated toward zero, summed with the offset x 65536,
// shifted right by 16.
inline int StudioRangeComponent(double cr, double cg, double cb, int offset, const uint8_t* rgb) {
  const auto term = [](double c, int v) { return static_cast<int32_t>(std::trunc(c * v * 256)); };
  return (term(cr, rgb[0]) + term(cg, rgb[1]) + term(cb, rgb[2]) + offset * 65536) >> 16;
}

// Y for every pixel, then U and V of each whole 2 x 2 block (the sum of its four values shifted
// right by 2).
inline std::vector<uint8_t> StudioRangeI420(const RgbPicture& rgb) {
  const int w = rgb.width, h = rgb.height;
  std::vector<uint8_t> out;
  for (int i = 0; i < w * h; ++i)
    out.push_back(static_cast<uint8_t>(StudioRangeComponent(65.481, 128.553, 24.966, 16, &rgb.pixels[3 * i])));
  for (int plane = 0; plane < 2; ++plane) {
    for (int y = 0; y + 1 < h; y += 2) {
      for (int x = 0; x + 1 < w; x += 2) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            const uint8_t* p = &rgb.pixels[3 * ((y + dy) * w + x + dx)];
            sum += plane == 0 ? StudioRangeComponent(-37.797, -74.203, 112, 128, p)
                              : StudioRangeComponent(112, -93.786, -18.214, 128, p);
          }
        }
        out.push_back(static_cast<uint8_t>(sum >> 2));
      }
    }
  }
  return out;
}

}  // namespace testsupport
