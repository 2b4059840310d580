// Pixels a device context reaches: a framebuffer, a bitmap or the desktop, seen through a clip
// rectangle. Coordinates given to a DC are moved by `origin` into canvas pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi.h"

namespace plat::win::detail {

inline uint32_t ToPixel(COLORREF c) {  // 0x00BBGGRR → 0x00RRGGBB
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF ToColorRef(uint32_t pixel) {
  return ToPixel(pixel);  // the same swap
}

struct Canvas {
  uint8_t* top = nullptr;  // first byte of the top row
  ptrdiff_t stride = 0;    // bytes from a row to the one below (negative for bottom-up)
  int bytesPerPixel = 4;   // 4: 0x00RRGGBB words; 3: B, G, R bytes
  int width = 0;
  int height = 0;
  RECT clip;     // canvas pixels that may change
  POINT origin;  // where the DC's (0, 0) is

  uint8_t* At(int x, int y) const { return top + y * stride + static_cast<ptrdiff_t>(x) * bytesPerPixel; }
  uint32_t Get(int x, int y) const {
    const uint8_t* p = At(x, y);
    if (bytesPerPixel == 4) return *reinterpret_cast<const uint32_t*>(p) & 0xFFFFFF;
    return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
  }
  void Put(int x, int y, uint32_t rgb) const {
    uint8_t* p = At(x, y);
    if (bytesPerPixel == 4) {
      *reinterpret_cast<uint32_t*>(p) = rgb & 0xFFFFFF;
    } else {
      p[0] = static_cast<uint8_t>(rgb);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb >> 16);
    }
  }
  // A rectangle in DC coordinates → the canvas pixels of it that may change.
  RECT Writable(const RECT& dcRect) const;
};

}  // namespace plat::win::detail
