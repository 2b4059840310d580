// GF(2^8) arithmetic for the RS-FEC stage. The tables are built once per process, on first
// use (thread-safe), and never freed.
#pragma once

#include <cstdint>

namespace gf256 {

struct Tables {
  uint8_t exp[510];  // alpha^i for i < 510, so a sum of two logarithms needs no reduction
  uint8_t log[256];  // log[0] = 255
  uint8_t inv[256];  // inv[0] = 0
  uint8_t mul[256][256];
  // Split-nibble products for the vector kernels: [c][0..15] = c * i, [c][16..31] = c * (i << 4).
  alignas(32) uint8_t nibble[256][32];
};

// Primitive polynomial of the given width (2..16) as a coefficient string, lowest power
// first ("101110001" for width 8); null for other widths.
const char* PrimitivePolynomial(int width);

const Tables& Field();

inline uint8_t Mul(uint8_t a, uint8_t b) {
  return Field().mul[a][b];
}
// alpha^e, e reduced modulo 255 (negative exponents allowed).
uint8_t Pow(int e);
inline uint8_t Inverse(uint8_t a) {
  return Field().inv[a];
}

// Inverts the n x n matrix m (row-major) in place by Gauss-Jordan elimination with row
// exchange. Returns false, leaving m undefined, when the matrix is singular.
bool InvertMatrix(uint8_t* m, int n);

}  // namespace gf256
