/*
 * Turns a decoded planar picture into a padded bitmap in two passes: ConvertToBgr writes tightly
 * packed rows into a scratch buffer, then FlipToBitmap copies them out in reverse order. Neither
 * pass checks its arguments, so the size must have been accepted and the buffers allocated
 * beforehand. The passes share no state except constant tables.
 */
#include "video/YuvToRgb.h"

#include <algorithm>
#include <cstring>

namespace video {

namespace {

YuvToRgbTables BuildTables() {
  YuvToRgbTables t{};
  for (int i = 0; i < 256; ++i) {
    t.luma[i] = 76309 * (i - 16);
    t.crToR[i] = 104597 * (i - 128);
    t.crToG[i] = 53279 * (i - 128);
    t.cbToG[i] = 25675 * (i - 128);
    t.cbToB[i] = 132201 * (i - 128);
  }
  // The extreme blue sums shift down to -277 (Y and Cb 0) and 534 (Y and Cb 255), so indexes run
  // from 107 to 918, inside the 1024 entries.
  for (int i = 0; i < 1024; ++i)
    t.clamp[i] = static_cast<uint8_t>(std::clamp(i - YuvToRgbTables::kClampOffset, 0, 255));
  return t;
}

// One pixel; the chroma terms are shared by the four pixels of a block.
inline void PutPixel(const YuvToRgbTables& t, int32_t luma, int32_t r, int32_t g, int32_t b, uint8_t* out) {
  // Moving the base lets negative sums index directly: -5 reads entry 379, which holds 0.
  const uint8_t* clamp = t.clamp + YuvToRgbTables::kClampOffset;
  out[0] = clamp[(luma + b) >> 16];
  out[1] = clamp[(luma - g) >> 16];
  out[2] = clamp[(luma + r) >> 16];
}

}  // namespace

const YuvToRgbTables& Tables() {
  // The language makes this first-use initialization thread-safe; afterwards the tables are only
  // read, so callers need no lock.
  static const YuvToRgbTables tables = BuildTables();
  return tables;
}

bool PictureSizeAccepted(int width, int height) {
  return width >= kMinPictureSide && height >= kMinPictureSide && width <= kMaxPictureSide &&
         height <= kMaxPictureSide;
}

size_t BitmapStride(int width) {
  // Width 5 gives 15 + 3 = 18, rounded down to 16; width 4 stays at 12.
  return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
}

size_t BitmapBytes(int width, int height) {
  return BitmapStride(width) * static_cast<size_t>(height);
}

size_t PlanarBytes(int width, int height) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  return luma + 2 * static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
}

void ConvertToBgr(const YuvPicture& p, uint8_t* scratch) {
  const YuvToRgbTables& t = Tables();
  const int chromaWidth = p.width / 2;
  const int chromaHeight = p.height / 2;
  const size_t rowBytes = static_cast<size_t>(p.width) * 3;
  for (int row = 0; row < p.height; row += 2) {
    // With height 5 there are two chroma rows, so row 4 would ask for chroma row 2 and is held at
    // 1. A height below 2 would make this index -1.
    const int chromaRow = std::min(row / 2, chromaHeight - 1);
    const uint8_t* u = p.u + static_cast<size_t>(chromaRow) * chromaWidth;
    const uint8_t* v = p.v + static_cast<size_t>(chromaRow) * chromaWidth;
    const uint8_t* y1 = p.y + static_cast<size_t>(row) * p.width;
    uint8_t* d1 = scratch + static_cast<size_t>(row) * rowBytes;
    // An odd last row is converted alone.
    const bool pair = row + 1 < p.height;
    const uint8_t* y2 = y1 + p.width;
    uint8_t* d2 = d1 + rowBytes;
    for (int col = 0; col < p.width; col += 2) {
      const int c = std::min(col / 2, chromaWidth - 1);
      const int32_t r = t.crToR[v[c]];
      const int32_t g = t.crToG[v[c]] + t.cbToG[u[c]];
      const int32_t b = t.cbToB[u[c]];
      const bool twoColumns = col + 1 < p.width;
      PutPixel(t, t.luma[y1[col]], r, g, b, d1 + col * 3);
      if (twoColumns) PutPixel(t, t.luma[y1[col + 1]], r, g, b, d1 + (col + 1) * 3);
      if (pair) {
        PutPixel(t, t.luma[y2[col]], r, g, b, d2 + col * 3);
        if (twoColumns) PutPixel(t, t.luma[y2[col + 1]], r, g, b, d2 + (col + 1) * 3);
      }
    }
  }
}

void FlipToBitmap(const uint8_t* scratch, int width, int height, uint8_t* bitmap) {
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t stride = BitmapStride(width);
  for (int row = 0; row < height; ++row) {
    // Source row 0 lands in the last bitmap row. The two buffers must not overlap, since the rows
    // are copied with memcpy.
    uint8_t* out = bitmap + static_cast<size_t>(height - 1 - row) * stride;
    std::memcpy(out, scratch + static_cast<size_t>(row) * rowBytes, rowBytes);
    std::memset(out + rowBytes, 0, stride - rowBytes);
  }
}

}  // namespace video
