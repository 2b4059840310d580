/*
 * Finds the weights that turn ten received symbols back into data, and applies them. RsInvertRows
 * writes down how each received symbol was made from the data and inverts that matrix, so row i of
 * the result holds the weights for data symbol i. RsCombine applies one such row and RsCombineMany
 * several together, both skipping symbols that no requested row needs.
 */
#include "RsErasure.h"

#include "GaloisField.h"

bool RsInvertRows(const int rowCodes[kRsDataCount], uint8_t inverse[kRsDataCount][kRsDataCount]) {
  uint8_t m[kRsDataCount * kRsDataCount] = {};
  for (int r = 0; r < kRsDataCount; ++r) {
    const int code = rowCodes[r];
    uint8_t* row = m + r * kRsDataCount;
    if (code >= 0 && code < kRsDataCount) {
      row[code] = 1;
    } else if (code >= kRsFirstParity + 10 && code <= kRsLastParity + 10) {
      // Code 20 is parity 10: its row runs alpha^0, alpha^10, alpha^20 and on to alpha^90.
      const int q = code - 10;
      for (int j = 0; j < kRsDataCount; ++j) row[j] = gf256::Pow(j * q);
    } else {
      return false;
    }
  }
  if (!gf256::InvertMatrix(m, kRsDataCount)) return false;
  for (int r = 0; r < kRsDataCount; ++r)
    for (int j = 0; j < kRsDataCount; ++j) inverse[r][j] = m[r * kRsDataCount + j];
  return true;
}

void RsCombine(gf256::Kernel kernel, const uint8_t inverseRow[kRsDataCount],
               const uint8_t* const rows[kRsDataCount], uint8_t* out, size_t n) {
  // Zero coefficients (most of them, for rows of received data) cost nothing.
  uint8_t coeffs[kRsDataCount];
  const uint8_t* srcs[kRsDataCount];
  int count = 0;
  for (int j = 0; j < kRsDataCount; ++j) {
    if (inverseRow[j] == 0) continue;
    coeffs[count] = inverseRow[j];
    srcs[count] = rows[j];
    ++count;
  }
  gf256::DotProduct(kernel, coeffs, srcs, count, out, n);
}

void RsCombineMany(gf256::Kernel kernel, const uint8_t inverse[kRsDataCount][kRsDataCount],
                   const int* targets, int count, const uint8_t* const rows[kRsDataCount],
                   uint8_t* const* outs, size_t n) {
  constexpr int kMaxTargets = 5;
  // The coefficient table below has room for five targets only, so a larger count is done one row
  // at a time.
  if (count > kMaxTargets) {
    for (int t = 0; t < count; ++t) RsCombine(kernel, inverse[targets[t]], rows, outs[t], n);
    return;
  }
  // Rows no target needs are left out.
  const uint8_t* srcs[kRsDataCount];
  int used[kRsDataCount];
  int sources = 0;
  for (int j = 0; j < kRsDataCount; ++j) {
    bool needed = false;
    for (int t = 0; t < count; ++t) needed |= inverse[targets[t]][j] != 0;
    if (!needed) continue;
    used[sources] = j;
    srcs[sources++] = rows[j];
  }
  // Packed with a stride of sources, not ten: with 7 sources the weights of target 1 begin at
  // entry 7.
  uint8_t coeffs[kMaxTargets * kRsDataCount];
  for (int t = 0; t < count; ++t)
    for (int s = 0; s < sources; ++s) coeffs[t * sources + s] = inverse[targets[t]][used[s]];
  gf256::DotProductMulti(kernel, coeffs, count, srcs, sources, outs, n);
}
