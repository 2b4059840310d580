// Pictures for tests of the window layer and the display library: a headless window layer per
// test, the composed pixels of a window, and YUV test pictures of known colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace testsupport {

// The headless window layer for one test: started on construction, every window gone after.
class HeadlessWindows {
 public:
  HeadlessWindows();
  ~HeadlessWindows();
  HeadlessWindows(const HeadlessWindows&) = delete;
  HeadlessWindows& operator=(const HeadlessWindows&) = delete;
};

// A top level's picture as the screen shows it (0x00RRGGBB, row by row).
struct WindowPixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels.at(static_cast<size_t>(y) * width + x); }
};
WindowPixels ReadWindow(HWND topLevel);
// Fills the window's whole client area with one colour (0x00RRGGBB).
void PaintWindow(HWND window, uint32_t rgb);

// Full-strength colours as BT.601 studio-range YUV codes, and the RGB they stand for.
struct YuvColour {
  const char* name;
  uint8_t y;
  uint8_t u;
  uint8_t v;
  uint32_t rgb;
};
extern const YuvColour kYuvRed;
extern const YuvColour kYuvGreen;
extern const YuvColour kYuvBlue;
extern const YuvColour kYuvYellow;
extern const YuvColour kYuvMagenta;

// An I420 picture (Y, then U, then V) in four quadrants: top left, top right, bottom left,
// bottom right.
std::vector<uint8_t> QuadrantPicture(int width, int height, const YuvColour* quadrants[4]);

// Each channel within tolerance.
bool NearColour(uint32_t a, uint32_t b, int tolerance);
std::string HexColour(uint32_t rgb);

}  // namespace testsupport
