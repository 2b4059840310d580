// The byte stream of a TCP media link: records of one media packet, the channel id in
// three bytes (bits 16-23, 0-7, 8-15) and the marker 00 00 00 FF.
#pragma once

#include <cstdint>

struct MediaRecord {
  int32_t channel;
  uint32_t packetLength;  // bytes of the packet at the start of the held bytes
  uint32_t recordLength;  // packet + 3 channel bytes + 4 marker bytes
};

// Finds the record at the start of data[0..held). The packet's own total-length field
// (offset 8, little-endian 16-bit) decides which marker ends the record: parity and audio
// packets may contain the marker bytes themselves, and a frame's last piece may be
// shorter than the search below can see. A length of at least the 12-byte header whose
// record fits 2048 bytes is trusted when the marker stands right after the packet. Only
// when the field cannot tell (below 12, a record over 2048 bytes, or no marker where it
// points) does the first marker at offset 20 or later end the record (so such a packet has
// at least 17 bytes). Returns false when no complete record is held yet (the caller reads
// more).
bool FindMediaRecord(const uint8_t* data, uint32_t held, MediaRecord* out);
