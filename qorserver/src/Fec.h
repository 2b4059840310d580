// Parity for the media stream: GF(2^8) arithmetic (polynomial 0x11D) and the Reed-Solomon
// parity encoder over groups of ten video packets, each padded to the 1056-byte symbol size.
#pragma once

#include <cstdint>
#include <vector>

namespace qorsim {

inline constexpr int kFecSymbolSize = 1056;
inline constexpr int kFecGroupSize = 10;
inline constexpr int kFecMaxParity = 5;
inline constexpr int kRsParityPacketType = 62;

namespace gf {
uint8_t Mul(uint8_t a, uint8_t b);
// alpha^e, e taken modulo 255.
uint8_t Pow(int e);
}  // namespace gf

// Parity symbol q (10..14) of a group: sum over i of alpha^(i*q) * data_i, with every packet
// padded to kFecSymbolSize bytes with 0xFF. packets must hold kFecGroupSize packets of at most
// kFecSymbolSize bytes each.
std::vector<uint8_t> RsParitySymbol(const std::vector<std::vector<uint8_t>>& packets, int q);

// The type-62 packet for parity index q of the group whose first data packet has sequence
// firstSeq: offsets 0-1 zero, 2-3 firstSeq (LE), 4-10 zero, 11 q, then the parity symbol.
std::vector<uint8_t> RsParityPacket(const std::vector<std::vector<uint8_t>>& packets, uint16_t firstSeq,
                                    int q);

}  // namespace qorsim
