// Turns one media packet into media units and feeds the packet to the RS-FEC stage.
#pragma once

#include <cstdint>
#include <vector>

#include "MediaUnit.h"

class RsFecStage;

// Packet types by their layout (the type byte with its marker bit cleared).
inline constexpr int kPacketTypeRsParity = 62;

// Appends the packet's units to units. Returns 0, or kIntakeBadParameter for a packet type
// that is not accepted or a packet shorter than its header (nothing is added then). Units
// point into packet. fec may be null.
int ParsePacket(uint8_t* packet, int length, std::vector<MediaUnit>* units, RsFecStage* fec);
