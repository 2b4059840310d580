// A reader of the simulator's media packets written apart from the simulator's own code: the
// header fields, pieces and parity, and Reed-Solomon recovery by Gauss-Jordan elimination with
// field arithmetic done the slow, obvious way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace pktread {

using Bytes = std::vector<uint8_t>;

// --- Field arithmetic: carry-less multiply reduced by x^8 + x^4 + x^3 + x^2 + 1.
inline uint8_t GMul(uint8_t a, uint8_t b) {
  unsigned r = 0;
  unsigned x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) r ^= x << i;
  }
  for (int bit = 14; bit >= 8; --bit) {
    if (r & (1u << bit)) r ^= 0x11Du << (bit - 8);
  }
  return static_cast<uint8_t>(r);
}

inline uint8_t GPow(uint8_t a, int e) {
  uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = GMul(r, a);
  return r;
}

inline uint8_t GInv(uint8_t a) {
  for (int x = 1; x < 256; ++x) {
    if (GMul(a, static_cast<uint8_t>(x)) == 1) return static_cast<uint8_t>(x);
  }
  return 0;
}

// --- Packet reader.
inline unsigned Le16(const Bytes& p, size_t at) {
  return p[at] | static_cast<unsigned>(p[at + 1]) << 8;
}
inline uint32_t Le32(const Bytes& p, size_t at) {
  return p[at] | static_cast<uint32_t>(p[at + 1]) << 8 | static_cast<uint32_t>(p[at + 2]) << 16 |
         static_cast<uint32_t>(p[at + 3]) << 24;
}

struct Parsed {
  int type = 0;  // marker bit cleared
  bool marker = false;
  unsigned seq = 0;
  uint32_t timeWord = 0;
  unsigned length = 0;  // offset 8
  bool first = false, last = false;
  unsigned count = 0;       // XOR parity: data pieces
  unsigned shortening = 0;  // XOR parity
  unsigned q = 0;           // RS parity index
  Bytes payload;
};

inline Parsed Parse(const Bytes& p) {
  Parsed r;
  EXPECT_GE(p.size(), 12u);
  if (p.size() < 12) return r;
  r.type = p[1] & 0xFE;
  r.marker = p[1] & 1;
  r.seq = Le16(p, 2);
  r.timeWord = Le32(p, 4);
  r.length = Le16(p, 8);
  size_t from = 12;
  if (r.type == 56) {
    r.first = p[13] & 1;
    r.last = !r.first && (p[13] & 2);
    from = 14;
  } else if (r.type == 60) {
    r.count = p[11];
    r.shortening = Le16(p, 12);
    from = 14;
  } else if (r.type == 62) {
    r.q = p[11];
  } else {
    r.first = r.last = true;
  }
  r.payload.assign(p.begin() + static_cast<std::ptrdiff_t>(from), p.end());
  return r;
}

inline Bytes Padded(const Bytes& p) {
  Bytes b = p;
  b.resize(1056, 0xFF);
  return b;
}

// Solves for the lost data packets of a group from the received rows by Gauss-Jordan elimination.
// rows: for each received packet, its coefficient row over data 0..9 and its padded bytes.
inline std::optional<std::vector<Bytes>> Solve(std::vector<std::vector<uint8_t>> m, std::vector<Bytes> rhs) {
  const size_t k = 10;
  if (m.size() != k) return std::nullopt;
  for (size_t col = 0; col < k; ++col) {
    size_t piv = col;
    while (piv < k && m[piv][col] == 0) ++piv;
    if (piv == k) return std::nullopt;
    std::swap(m[piv], m[col]);
    std::swap(rhs[piv], rhs[col]);
    const uint8_t inv = GInv(m[col][col]);
    for (size_t j = 0; j < k; ++j) m[col][j] = GMul(m[col][j], inv);
    for (auto& b : rhs[col]) b = GMul(b, inv);
    for (size_t r = 0; r < k; ++r) {
      if (r == col || m[r][col] == 0) continue;
      const uint8_t f = m[r][col];
      for (size_t j = 0; j < k; ++j) m[r][j] ^= GMul(f, m[col][j]);
      for (size_t b = 0; b < rhs[r].size(); ++b) rhs[r][b] ^= GMul(f, rhs[col][b]);
    }
  }
  return rhs;
}

}  // namespace pktread
