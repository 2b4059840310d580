#include "TestPattern.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace qorsim {
namespace {

// 75% colour bars in BT.601 limited range: white, yellow, cyan, green, magenta, red, blue, black.
struct Yuv {
  uint8_t y, u, v;
};
constexpr std::array<Yuv, 8> kBars = {{{180, 128, 128},
                                       {162, 44, 142},
                                       {131, 156, 44},
                                       {112, 72, 58},
                                       {84, 184, 198},
                                       {65, 100, 212},
                                       {35, 212, 114},
                                       {16, 128, 128}}};

constexpr uint8_t kBlack = 16;
constexpr uint8_t kWhite = 235;
constexpr uint8_t kQuietGray = 128;
constexpr uint8_t kNeutralChroma = 128;

// The block code: 32 number bits then 16 check bits, 16 cells a row, most significant bit first.
constexpr int kCodeColumns = 16;
constexpr int kCodeRows = 3;
constexpr int kCodeBits = kCodeColumns * kCodeRows;
// A decoded cell must be clearly dark or clearly light; anything between is damage.
constexpr int kDarkBelow = 96;
constexpr int kLightAbove = 160;

struct CodeLayout {
  int cell;    // side of one cell in pixels (8 or 16: whole transform blocks)
  int x0, y0;  // top-left of the first cell; one cell of quiet gray surrounds the grid
};

CodeLayout LayoutFor(int width, int height) {
  const int cell = (width >= 640 && height >= 360) ? 16 : 8;
  return {cell, 2 * cell, 2 * cell};
}

uint16_t CheckField(uint32_t number) {
  uint16_t crc = 0xFFFF;  // CRC-16/CCITT over the number's four bytes, big-endian
  for (int shift = 24; shift >= 0; shift -= 8) {
    crc ^= static_cast<uint16_t>(((number >> shift) & 0xFF) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc ^ 0x5A5A;  // so that an all-dark or all-light grid never checks
}

uint64_t CodeWord(uint32_t number) {
  return (static_cast<uint64_t>(number) << 16) | CheckField(number);
}

bool CodeBit(uint64_t word, int index) {
  return (word >> (kCodeBits - 1 - index)) & 1;
}

// 5x7 digits, one byte a row, bit 4 the leftmost pixel.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

struct Planes {
  int width, height;
  uint8_t* y;
  int yStride;
  uint8_t* u;
  uint8_t* v;
  int cStride;

  // Fills a rectangle (even coordinates and sizes keep chroma exact) clipped to the picture.
  void Fill(int x, int yTop, int w, int h, Yuv c) const {
    const int x1 = std::min(width, x + w), y1 = std::min(height, yTop + h);
    x = std::max(0, x);
    yTop = std::max(0, yTop);
    if (x >= x1 || yTop >= y1) return;
    for (int r = yTop; r < y1; ++r) std::memset(y + r * yStride + x, c.y, x1 - x);
    for (int r = yTop / 2; r < (y1 + 1) / 2; ++r) {
      std::memset(u + r * cStride + x / 2, c.u, (x1 + 1) / 2 - x / 2);
      std::memset(v + r * cStride + x / 2, c.v, (x1 + 1) / 2 - x / 2);
    }
  }
};

// Position along a back-and-forth path of the given range.
int Bounce(int64_t travelled, int range) {
  if (range <= 0) return 0;
  const int64_t t = travelled % (2 * static_cast<int64_t>(range));
  return static_cast<int>(t <= range ? t : 2 * range - t);
}

void DrawBars(const Planes& p, uint32_t frame) {
  const int barWidth = std::max(2, (p.width / 8) & ~1);
  const int period = barWidth * 8;
  const int offset =
      static_cast<int>((static_cast<uint64_t>(frame) * std::max(2, (p.width / 120) & ~1)) % period);
  const int stripeWidth = std::max(4, p.width / 64);
  // Bars are the same on every row and the diagonal stripes are one line shifted by the row, so
  // both are made once per picture and each row is a sum of lines (cheap at 1080p).
  std::vector<int16_t> bars(p.width), stripes(p.width + p.height);
  for (int x = 0; x < p.width; ++x) bars[x] = kBars[((x + offset) % period) / barWidth].y;
  for (int k = 0; k < p.width + p.height; ++k) stripes[k] = (((k + offset) / stripeWidth) & 1) ? 10 : -10;
  for (int r = 0; r < p.height; ++r) {
    // A vertical ramp and stripes that travel with the bars give every part of the picture
    // texture and motion for the encoder's motion search.
    const int16_t ramp = static_cast<int16_t>((r * 32) / p.height - 16);
    const int16_t* stripe = stripes.data() + r;
    uint8_t* row = p.y + r * p.yStride;
    for (int x = 0; x < p.width; ++x) {
      row[x] = static_cast<uint8_t>(std::clamp<int16_t>(bars[x] + ramp + stripe[x], 16, 235));
    }
  }
  std::vector<uint8_t> u(p.width / 2), v(p.width / 2);
  for (int x = 0; x < p.width / 2; ++x) {
    const Yuv& bar = kBars[((2 * x + offset) % period) / barWidth];
    u[x] = bar.u;
    v[x] = bar.v;
  }
  for (int r = 0; r < p.height / 2; ++r) {
    std::memcpy(p.u + r * p.cStride, u.data(), u.size());
    std::memcpy(p.v + r * p.cStride, v.data(), v.size());
  }
}

void DrawBox(const Planes& p, uint32_t frame) {
  const int size = std::max(16, (p.height / 4) & ~1);
  const int x = Bounce(static_cast<int64_t>(frame) * std::max(2, (p.width / 90) & ~1), p.width - size) & ~1;
  const int yTop =
      Bounce(static_cast<int64_t>(frame) * std::max(2, (p.height / 70) & ~1), p.height - size) & ~1;
  const int square = std::max(2, (size / 4) & ~1);
  for (int r = 0; r < size; r += square) {
    for (int c = 0; c < size; c += square) {
      const bool light = ((r / square) + (c / square)) % 2 == 0;
      p.Fill(x + c, yTop + r, std::min(square, size - c), std::min(square, size - r),
             light ? Yuv{200, 90, 190} : Yuv{60, 160, 80});
    }
  }
}

void DrawCounter(const Planes& p, uint32_t frame) {
  const std::string text = std::to_string(frame);
  const int n = static_cast<int>(text.size());
  const int scale = std::max(1, std::min(p.height / 36, (p.width - 16) / (6 * n + 3)));
  const int pad = 2 * scale;
  const int boxW = (n * 6 - 1) * scale + 2 * pad, boxH = 7 * scale + 2 * pad;
  const int boxX = ((p.width - boxW) / 2) & ~1;
  const int boxY = (p.height - boxH - 2 * scale) & ~1;
  p.Fill(boxX, boxY, boxW + 1, boxH + 1, Yuv{kBlack, kNeutralChroma, kNeutralChroma});
  for (int i = 0; i < n; ++i) {
    const uint8_t* glyph = kDigits[text[i] - '0'];
    const int gx = boxX + pad + i * 6 * scale;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (!(glyph[row] & (0x10 >> col))) continue;
        const int px = gx + col * scale, py = boxY + pad + row * scale;
        if (px < 0 || px >= p.width) continue;
        for (int dy = 0; dy < scale && py + dy < p.height; ++dy) {
          if (py + dy < 0) continue;
          std::memset(p.y + (py + dy) * p.yStride + px, kWhite, std::min(scale, p.width - px));
        }
      }
    }
  }
}

void DrawCode(const Planes& p, uint32_t frame) {
  const CodeLayout l = LayoutFor(p.width, p.height);
  p.Fill(l.x0 - l.cell, l.y0 - l.cell, (kCodeColumns + 2) * l.cell, (kCodeRows + 2) * l.cell,
         Yuv{kQuietGray, kNeutralChroma, kNeutralChroma});
  const uint64_t word = CodeWord(frame);
  for (int i = 0; i < kCodeBits; ++i) {
    const uint8_t luma = CodeBit(word, i) ? kWhite : kBlack;
    p.Fill(l.x0 + (i % kCodeColumns) * l.cell, l.y0 + (i / kCodeColumns) * l.cell, l.cell, l.cell,
           Yuv{luma, kNeutralChroma, kNeutralChroma});
  }
}

}  // namespace

void DrawTestPattern(uint32_t frameNumber, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                     uint8_t* v, int chromaStride) {
  const Planes p{width, height, y, yStride, u, v, chromaStride};
  DrawBars(p, frameNumber);
  DrawBox(p, frameNumber);
  DrawCounter(p, frameNumber);
  DrawCode(p, frameNumber);
}

bool ReadTestPatternNumber(const uint8_t* y, int stride, int width, int height, uint32_t* number) {
  if (!y || width < kMinPatternWidth || height < kMinPatternHeight || stride < width) return false;
  const CodeLayout l = LayoutFor(width, height);
  // Only the middle of each cell counts: block edges carry the coding's ringing.
  const int inset = l.cell / 4, span = l.cell / 2;
  uint64_t word = 0;
  for (int i = 0; i < kCodeBits; ++i) {
    const int cx = l.x0 + (i % kCodeColumns) * l.cell + inset;
    const int cy = l.y0 + (i / kCodeColumns) * l.cell + inset;
    int sum = 0;
    for (int r = 0; r < span; ++r) {
      for (int c = 0; c < span; ++c) sum += y[(cy + r) * stride + cx + c];
    }
    const int mean = sum / (span * span);
    if (mean >= kDarkBelow && mean <= kLightAbove) return false;
    word = (word << 1) | (mean > kLightAbove ? 1 : 0);
  }
  const uint32_t value = static_cast<uint32_t>(word >> 16);
  if (CheckField(value) != static_cast<uint16_t>(word & 0xFFFF)) return false;
  *number = value;
  return true;
}

}  // namespace qorsim
