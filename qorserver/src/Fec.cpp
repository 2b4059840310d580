/*
 * Computes Reed-Solomon parity over a group of packets and wraps it for sending. Multiplication
 * adds logarithms from tables that are built once, on first use, and only read afterwards.
 * RsParityPacket gets the parity bytes from RsParitySymbol and puts a 12-byte header in front.
 */
#include "Fec.h"

#include <array>
#include <cstddef>

namespace qorsim {
namespace {

struct Tables {
  std::array<uint8_t, 255> exp{};
  std::array<uint8_t, 256> log{};
  Tables() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
      log[static_cast<size_t>(x)] = static_cast<uint8_t>(i);
      x <<= 1;
      // Brings x back to eight bits: 0x80 doubles to 0x100, which becomes 0x1D.
      if (x & 0x100) x ^= 0x11D;
    }
    // Zero has no logarithm, so this is a filler and callers test for zero first.
    log[0] = 255;
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

}  // namespace

namespace gf {

uint8_t Mul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = T();
  return t.exp[static_cast<size_t>((t.log[a] + t.log[b]) % 255)];
}

uint8_t Pow(int e) {
  e %= 255;
  // The C++ remainder keeps the sign: -1 stays -1 and becomes 254 here.
  if (e < 0) e += 255;
  return T().exp[static_cast<size_t>(e)];
}

}  // namespace gf

std::vector<uint8_t> RsParitySymbol(const std::vector<std::vector<uint8_t>>& packets, int q) {
  std::vector<uint8_t> out(kFecSymbolSize, 0);
  const Tables& t = T();
  for (size_t i = 0; i < packets.size() && i < kFecGroupSize; ++i) {
    const uint8_t c = gf::Pow(static_cast<int>(i) * q);
    const int logc = t.log[c];
    const std::vector<uint8_t>& p = packets[i];
    for (size_t b = 0; b < kFecSymbolSize; ++b) {
      const uint8_t d = b < p.size() ? p[b] : 0xFF;
      if (d != 0) out[b] ^= t.exp[static_cast<size_t>((logc + t.log[d]) % 255)];
    }
  }
  return out;
}

std::vector<uint8_t> RsParityPacket(const std::vector<std::vector<uint8_t>>& packets, uint16_t firstSeq,
                                    int q) {
  std::vector<uint8_t> packet(12, 0);
  packet[1] = kRsParityPacketType;
  packet[2] = static_cast<uint8_t>(firstSeq);
  packet[3] = static_cast<uint8_t>(firstSeq >> 8);
  packet[11] = static_cast<uint8_t>(q);
  const std::vector<uint8_t> symbol = RsParitySymbol(packets, q);
  packet.insert(packet.end(), symbol.begin(), symbol.end());
  return packet;
}

}  // namespace qorsim
