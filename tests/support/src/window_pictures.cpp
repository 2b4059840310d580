/*
 * Gives window tests known pictures to draw and a way to read back what reached the screen. A
 * HeadlessWindows object brackets the use of the window platform; between its construction and
 * destruction, windows can be painted, read as pixels and compared with the colours of a generated
 * four-colour picture.
 */
#include "testsupport/window_pictures.h"

#include "platform/gdi.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

HeadlessWindows::HeadlessWindows() {
  plat::win::Init(plat::win::Backend::kHeadless);
}

HeadlessWindows::~HeadlessWindows() {
  plat::win::Shutdown();
}

WindowPixels ReadWindow(HWND topLevel) {
  WindowPixels out;
  RECT client;
  if (!GetClientRect(topLevel, &client)) return out;
  out.width = client.right;
  out.height = client.bottom;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  // A failed read drops the size too, so callers get either a full picture or an empty one.
  if (!plat::win::ReadPixels(topLevel, out.pixels.data(), out.width, out.height)) out = WindowPixels{};
  return out;
}

void PaintWindow(HWND window, uint32_t rgb) {
  RECT client;
  if (!GetClientRect(window, &client)) return;
  HDC dc = GetDC(window);
  HBRUSH brush = CreateSolidBrush(RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  ReleaseDC(window, dc);
}

const YuvColour kYuvRed{"red", 81, 90, 240, 0xFF0000};
const YuvColour kYuvGreen{"green", 145, 54, 34, 0x00FF00};
const YuvColour kYuvBlue{"blue", 41, 240, 110, 0x0000FF};
const YuvColour kYuvYellow{"yellow", 210, 16, 146, 0xFFFF00};
const YuvColour kYuvMagenta{"magenta", 106, 202, 222, 0xFF00FF};

// Builds a planar picture: the Y plane, then U, then V, with both chroma planes halved each way.
// For 64 x 48 that is 3072 + 768 + 768 = 4608 bytes. Width and height must be even for the planes
// to fit these sizes.
std::vector<uint8_t> QuadrantPicture(int width, int height, const YuvColour* quadrants[4]) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = luma / 4;
  std::vector<uint8_t> picture(luma + 2 * chroma);
  auto quadrant = [&](int x, int y, int w, int h) {
    // The order is top left, top right, bottom left, bottom right.
    return quadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture[static_cast<size_t>(y) * width + x] = quadrant(x, y, width, height)->y;
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      const YuvColour* c = quadrant(x, y, width / 2, height / 2);
      picture[luma + static_cast<size_t>(y) * (width / 2) + x] = c->u;
      picture[luma + chroma + static_cast<size_t>(y) * (width / 2) + x] = c->v;
    }
  }
  return picture;
}

// Each channel is compared on its own, and a difference equal to the tolerance still passes.
bool NearColour(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

std::string HexColour(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFF);
  return text;
}

}  // namespace testsupport
