/*
 * Builds the GF(2^8) tables on the first call of Field() and answers powers and small matrix
 * inversions from them. Repeated doubling visits the 255 nonzero elements and fills exp and log;
 * the inverse, product and nibble tables are derived from these, so the order of steps in Build
 * matters. Once built, the tables are only read.
 */
#include "GaloisField.h"

#include <cstring>

namespace gf256 {
namespace {

constexpr const char* kPolynomials[] = {
    "111",           "1101",           "11001",           "101001",           "1100001",
    "10010001",      "101110001",      "1000100001",      "10010000001",      "101000000001",
    "1100101000001", "11011000000001", "110000100010001", "1100000000000001", "11010000000010001",
};

constexpr int kWidth = 8;
constexpr int kOrder = 255;

void Build(Tables* t) {
  const char* poly = PrimitivePolynomial(kWidth);
  // Bit i stands for x^i, so "101110001" gives 1 + 4 + 8 + 16 = 0x1D.
  unsigned reduce = 0;  // the polynomial without its x^8 term
  for (int i = 0; i < kWidth; ++i)
    if (poly[i] == '1') reduce |= 1u << i;

  unsigned x = 1;
  for (int i = 0; i < kOrder; ++i) {
    t->exp[i] = static_cast<uint8_t>(x);
    t->log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    // Replaces x^8 by the lower terms: 0x80 doubles to 0x100 and becomes 0x1D.
    if (x & 0x100) x = (x & 0xFF) ^ reduce;
  }
  // The largest sum of two logarithms is 254 + 254 = 508, which stays inside the repeated part.
  for (int i = kOrder; i < 510; ++i) t->exp[i] = t->exp[i - kOrder];
  t->log[0] = kOrder;

  t->inv[0] = 0;
  // For a = 1 the index is 255, which the repeated part maps back to 1.
  for (int a = 1; a < 256; ++a) t->inv[a] = t->exp[kOrder - t->log[a]];

  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      t->mul[a][b] = (a == 0 || b == 0) ? 0 : t->exp[t->log[a] + t->log[b]];
    }
  }
  for (int c = 0; c < 256; ++c) {
    for (int i = 0; i < 16; ++i) {
      t->nibble[c][i] = t->mul[c][i];
      t->nibble[c][16 + i] = t->mul[c][i << 4];
    }
  }
}

}  // namespace

const char* PrimitivePolynomial(int width) {
  if (width < 2 || width > 16) return nullptr;
  return kPolynomials[width - 2];
}

const Tables& Field() {
  static const Tables* tables = [] {
    auto* t = new Tables;
    Build(t);
    return t;
  }();
  return *tables;
}

uint8_t Pow(int e) {
  e %= kOrder;
  // The C++ remainder keeps the sign, so -1 arrives here as -1 and becomes 254.
  if (e < 0) e += kOrder;
  return Field().exp[e];
}

bool InvertMatrix(uint8_t* m, int n) {
  constexpr int kMax = 32;
  if (n < 1 || n > kMax) return false;
  const Tables& t = Field();
  // Augmented [m | I]: exchanging whole rows keeps the result the inverse of m as given.
  uint8_t a[kMax][2 * kMax];
  const int w = 2 * n;
  for (int r = 0; r < n; ++r) {
    std::memcpy(a[r], m + r * n, static_cast<size_t>(n));
    std::memset(a[r] + n, 0, static_cast<size_t>(n));
    a[r][n + r] = 1;
  }
  for (int c = 0; c < n; ++c) {
    if (a[c][c] == 0) {
      // Field arithmetic is exact, so any nonzero pivot will do and there is no need to look for
      // the largest.
      int p = c + 1;
      while (p < n && a[p][c] == 0) ++p;
      if (p == n) return false;
      uint8_t tmp[2 * kMax];
      std::memcpy(tmp, a[c], static_cast<size_t>(w));
      std::memcpy(a[c], a[p], static_cast<size_t>(w));
      std::memcpy(a[p], tmp, static_cast<size_t>(w));
    }
    const uint8_t* scale = t.mul[t.inv[a[c][c]]];
    for (int j = 0; j < w; ++j) a[c][j] = scale[a[c][j]];
    for (int r = 0; r < n; ++r) {
      const uint8_t f = a[r][c];
      // The pivot row must be skipped, as XORing it with itself would clear it.
      if (r == c || f == 0) continue;
      const uint8_t* by = t.mul[f];
      for (int j = 0; j < w; ++j) a[r][j] ^= by[a[c][j]];
    }
  }
  for (int r = 0; r < n; ++r) std::memcpy(m + r * n, a[r] + n, static_cast<size_t>(n));
  return true;
}

}  // namespace gf256
