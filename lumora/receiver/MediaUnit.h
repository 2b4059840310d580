// One unit of a media packet: a whole frame, a piece of one, or an XOR parity piece.
#pragma once

#include <cstdint>

struct MediaUnit {
  int32_t length = 0;
  uint8_t* payload = nullptr;       // points into the packet buffer; parity repair writes through it
  const uint8_t* packet = nullptr;  // the packet's first byte (its header), null when not known
  uint32_t sequence = 0;            // the packet's 16-bit sequence number
  uint32_t timeWord = 0;            // bit 31 set for audio units of type 72/74
  uint32_t dateWord = 0;            // not carried by parity units (0)
  uint8_t first = 0;
  uint8_t last = 0;
  uint8_t marker = 0;  // bit 0 of the packet type byte
  uint8_t parity = 0;
  uint32_t parityCount = 0;     // parity units: data pieces of the frame
  uint32_t tailShortening = 0;  // parity units: how much shorter the frame's last piece is
};
