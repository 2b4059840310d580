/*
 * Converts packed RGB rows to planar YUV, with table lookups in place of a multiplication for each
 * colour component. Convert first makes sure the shared tables exist, then writes the whole Y
 * plane, then walks 2 x 2 blocks for U and V. The tables are written only inside the call_once, so
 * later conversions can read them without a lock.
 */
#include "video/RgbToYuv.h"

#include <mutex>

namespace rgbyuv {

namespace {

// Each entry is the coefficient times i x 256, truncated: a component is the sum of three entries
// plus its offset x 65536, shifted right by 16.
struct Tables {
  int32_t yr[256], yg[256], yb[256];
  int32_t ur[256], ug[256], ub[256];
  int32_t vr[256], vg[256], vb[256];
};

Tables g_tables;
std::once_flag g_built;

constexpr int32_t kLumaOffset = 16 << 16;
constexpr int32_t kChromaOffset = 128 << 16;

// The cast drops the fraction toward zero: 65.481 at i = 255 gives 4274599.
void Fill(int32_t* table, double coefficient) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<int32_t>(coefficient * (i * 256));
}

void Build() {
  Fill(g_tables.yr, 65.481);
  Fill(g_tables.yg, 128.553);
  Fill(g_tables.yb, 24.966);
  Fill(g_tables.ur, -37.797);
  Fill(g_tables.ug, -74.203);
  Fill(g_tables.ub, 112.0);
  Fill(g_tables.vr, 112.0);
  Fill(g_tables.vg, -93.786);
  Fill(g_tables.vb, -18.214);
}

// White sums to 4274599 + 8391939 + 1629780 + 1048576 = 15344894, which shifts down to 234.
inline int Luma(const uint8_t* p) {
  const Tables& t = g_tables;
  return (t.yr[p[0]] + t.yg[p[1]] + t.yb[p[2]] + kLumaOffset) >> 16;
}
// The offset keeps the sum positive before the shift: full red and green without blue still gives
// 16.
inline int Cb(const uint8_t* p) {
  const Tables& t = g_tables;
  return (t.ur[p[0]] + t.ug[p[1]] + t.ub[p[2]] + kChromaOffset) >> 16;
}
inline int Cr(const uint8_t* p) {
  const Tables& t = g_tables;
  return (t.vr[p[0]] + t.vg[p[1]] + t.vb[p[2]] + kChromaOffset) >> 16;
}

}  // namespace

void BuildTables() {
  std::call_once(g_built, Build);
}

void Convert(const uint8_t* rgb, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v) {
  BuildTables();
  const size_t stride = static_cast<size_t>(width) * 3;
  for (int row = 0; row < height; ++row) {
    const uint8_t* p = rgb + stride * static_cast<size_t>(row);
    uint8_t* out = y + static_cast<size_t>(width) * static_cast<size_t>(row);
    for (int x = 0; x < width; ++x, p += 3) out[x] = static_cast<uint8_t>(Luma(p));
  }
  // Rounding down keeps the bottom row and right pixel of each block inside the picture: width 5
  // gives two chroma columns, and column 4 counts only in Y.
  const int cw = width / 2, ch = height / 2;
  for (int row = 0; row < ch; ++row) {
    const uint8_t* top = rgb + stride * static_cast<size_t>(2 * row);
    const uint8_t* bottom = top + stride;
    uint8_t* outU = u + static_cast<size_t>(cw) * static_cast<size_t>(row);
    uint8_t* outV = v + static_cast<size_t>(cw) * static_cast<size_t>(row);
    for (int x = 0; x < cw; ++x, top += 6, bottom += 6) {
      outU[x] = static_cast<uint8_t>((Cb(top) + Cb(top + 3) + Cb(bottom) + Cb(bottom + 3)) >> 2);
      outV[x] = static_cast<uint8_t>((Cr(top) + Cr(top + 3) + Cr(bottom) + Cr(bottom + 3)) >> 2);
    }
  }
}

}  // namespace rgbyuv
