/*
 * Splits one received packet into media units according to the type in byte 1 and appends them to
 * the caller's list. Units point into the packet instead of copying it, so the buffer must outlive
 * them. Parity packets of the RS-FEC stage yield no unit and go to that stage alone; other packets
 * that yielded units are fed to it whole, except types 72 and 74. A rejected packet leaves the
 * list unchanged.
 */
#include "PacketParser.h"

#include "IntakeCodes.h"
#include "RsFecStage.h"
#include "log/PlayerLog.h"

namespace {

constexpr int kHeaderSize = 12;
constexpr int kPieceHeaderSize = 14;
constexpr int kMultiHeaderSize = 13;
constexpr int kMultiUnitHeader = 6;  // time word and length before each unit

// Assembled byte by byte, so the field may lie at any address and the host's byte order does not
// matter.
uint32_t Le16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t Le32(const uint8_t* p) {
  return Le16(p) | Le16(p + 2) << 16;
}

// Header fields common to every unit of the packet.
MediaUnit BaseUnit(const uint8_t* packet, int type) {
  MediaUnit u;
  u.packet = packet;
  u.sequence = Le16(packet + 2);
  u.timeWord = Le32(packet + 4);
  // Byte 0 lands in bits 16-23, byte 10 in bits 8-15 and byte 11 in bits 0-7: 0x18, 0x05, 0x09
  // give 0x180509.
  u.dateWord = static_cast<uint32_t>(packet[0]) << 16 | static_cast<uint32_t>(packet[10]) << 8 | packet[11];
  u.marker = static_cast<uint8_t>(type & 1);
  return u;
}

// Payloads can be shorter than the offsets the log prints; such bytes read as 0 instead of running
// past the unit.
uint8_t PayloadByte(const MediaUnit& u, int i) {
  return i < u.length ? u.payload[i] : 0;
}

void LogUnits(const std::vector<MediaUnit>& units, size_t from) {
  if (!PlayerLogEnabled(0) || units.size() <= from) return;
  const MediaUnit& last = units.back();
  for (size_t i = from; i < units.size(); ++i) {
    const MediaUnit& u = units[i];
    // Drops the audio mark in bit 31, which would make the logged number negative.
    const uint32_t t = u.timeWord & 0x7FFFFFFFu;
    PlayerLogWrite(
        0, "Recv Packet Sequence = %d, timestamp = %d--%d:%d:%d, begin_end = %d %d Len = %d, %x %x %x %x",
        static_cast<int>(u.sequence), static_cast<int>(t), static_cast<int>((t >> 24) & 0x3F),
        static_cast<int>((t >> 16) & 0x3F), static_cast<int>(t & 0x3FF), u.first, u.last, u.length,
        PayloadByte(last, 4), PayloadByte(last, 9), PayloadByte(last, 10), PayloadByte(last, 11));
  }
}

}  // namespace

int ParsePacket(uint8_t* packet, int length, std::vector<MediaUnit>* units, RsFecStage* fec) {
  if (packet == nullptr || units == nullptr || length < kHeaderSize) return kIntakeBadParameter;
  const int type = packet[1];
  // The lowest bit is only the marker, so types 2 and 3 share one layout.
  const int layout = type & 0xFE;
  const uint32_t sequence = Le16(packet + 2);
  // The list may already hold units of earlier packets; this tells which ones are new for the log
  // and the FEC check.
  const size_t before = units->size();

  switch (layout) {
    case 2:
    case 4:
    case 6:
    case 8: {
      MediaUnit u = BaseUnit(packet, type);
      u.length = length - kHeaderSize;
      u.payload = packet + kHeaderSize;
      u.first = u.last = 1;
      units->push_back(u);
      break;
    }
    case 56: {
      // The check at the top covers 12 bytes only, while this layout reads byte 13 and would get a
      // negative length from a shorter packet.
      if (length < kPieceHeaderSize) return kIntakeBadParameter;
      MediaUnit u = BaseUnit(packet, type);
      u.length = length - kPieceHeaderSize;
      u.payload = packet + kPieceHeaderSize;
      const uint8_t flags = packet[13];
      if (flags & 1) {
        u.first = 1;
      } else if (flags & 2) {
        u.last = 1;
      }
      units->push_back(u);
      break;
    }
    case 60: {
      if (length < kPieceHeaderSize) return kIntakeBadParameter;
      MediaUnit u = BaseUnit(packet, type);
      u.dateWord = 0;  // byte 11 is the piece count here
      u.length = length - kPieceHeaderSize;
      u.payload = packet + kPieceHeaderSize;
      u.parity = 1;
      u.parityCount = packet[11];
      u.tailShortening = Le16(packet + 12);
      units->push_back(u);
      break;
    }
    case 52:
    case 72:
    case 74: {
      if (length < kMultiHeaderSize) return kIntakeBadParameter;
      const int count = packet[12];
      const bool audio = type == 72 || type == 74;
      int offset = kMultiHeaderSize;
      // The unit header takes six bytes, so offset + 5 must still be inside: at offset 13 a length
      // of 19 is the least that passes.
      for (int i = 0; i < count && offset + 5 < length; ++i) {
        const int l = static_cast<int>(Le16(packet + offset + 4));
        // A unit running past the packet ends the walk; the units before it are kept and the
        // packet still counts as accepted.
        if (offset + l + kMultiUnitHeader > length) break;
        MediaUnit u = BaseUnit(packet, type);
        u.timeWord = Le32(packet + offset) | (audio ? 0x80000000u : 0u);
        u.length = l;
        u.payload = packet + offset + kMultiUnitHeader;
        u.first = u.last = 1;
        units->push_back(u);
        offset += l + kMultiUnitHeader;
      }
      break;
    }
    case kPacketTypeRsParity: {
      // Parity of a group of ten: no unit, only the FEC stage learns from it. Any other index
      // would be stored as one of the group's data packets and spoil its repair.
      const int parityIndex = packet[11];
      if (parityIndex < kRsFirstParity || parityIndex > kRsLastParity) return kIntakeBadParameter;
      // Ten consecutive sequence numbers form a group: 1230 to 1239 all give 123. The payload goes
      // in without its header, unlike data packets, which are fed from their first byte.
      if (fec != nullptr)
        fec->Feed(static_cast<int>(sequence / 10), parityIndex, packet + kHeaderSize, length - kHeaderSize);
      return kIntakeOk;
    }
    default:
      return kIntakeBadParameter;
  }

  // The size test keeps out a multi-unit packet that held no usable unit.
  if (fec != nullptr && type != 72 && type != 74 && units->size() > before)
    fec->FeedDataPacket(sequence, packet, length);
  LogUnits(*units, before);
  return kIntakeOk;
}
