// The erasure code behind the FEC stage: k = 10 data symbols per group, parity symbol q
// (10..14) = sum over i of alpha^(i*q) * data_i, symbols of 1056 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GfRegion.h"

inline constexpr int kRsDataCount = 10;
inline constexpr int kRsFirstParity = 10;
inline constexpr int kRsLastParity = 14;
inline constexpr int kRsSymbolSize = 1056;

// Row r of the received-symbol matrix stands for rowCodes[r]: a data index 0..9 (unit row) or
// a parity index q recorded as q + 10 (row alpha^(j*q)). Writes the inverse; false when the
// rows cannot be inverted or a code is out of range.
bool RsInvertRows(const int rowCodes[kRsDataCount], uint8_t inverse[kRsDataCount][kRsDataCount]);

// out = sum over j of inverseRow[j] * rows[j], n bytes.
void RsCombine(gf256::Kernel kernel, const uint8_t inverseRow[kRsDataCount],
               const uint8_t* const rows[kRsDataCount], uint8_t* out, size_t n);

// Rebuilds several symbols at once: outs[i] = sum over j of inverse[targets[i]][j] * rows[j],
// for i < count (at most 5). Same bytes as RsCombine per target; reads each row once.
void RsCombineMany(gf256::Kernel kernel, const uint8_t inverse[kRsDataCount][kRsDataCount],
                   const int* targets, int count, const uint8_t* const rows[kRsDataCount],
                   uint8_t* const* outs, size_t n);
