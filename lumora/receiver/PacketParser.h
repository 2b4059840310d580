// Turns one media packet into media units and feeds the packet to the RS-FEC stage.
#pragma once

#include <cstdint>
#include <vector>

#include "MediaUnit.h"

class RsFecStage;

// Packet types by their layout (the type byte with its marker bit cleared).
inline constexpr int kPacketTypeRsParity = 62;

// Appends the packet's units to units. Returns 0, or kIntakeBadParameter for a packet type
// that is not accepted, a packet shorter than its header or an RS parity packet whose index is
// outside 10..14 (nothing is added or fed then). Units point into packet. fec may be null.
int ParsePacket(uint8_t* packet, int length, std::vector<MediaUnit>* units, RsFecStage* fec);
