/*
 * Decodes the header of one media packet and the fields that depend on its type. DescribePacket
 * takes the kind from the type byte, splits the time word, reads the type's own fields where the
 * packet is long enough, and last the date. FlagsText then turns the filled PacketInfo into a
 * short column text. Multi-byte numbers are little-endian, except the date word, which is pieced
 * together from separate header bytes.
 */
#include "PacketInfo.h"

namespace qorcli {

namespace {

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
  // The casts come before the shifts so that a high top byte is not shifted into the sign bit of
  // an int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Expects the type with its marker bit already cleared, so only even numbers have cases.
PacketKind KindOf(uint8_t type) {
  switch (type) {
    case 2:
    case 4:
    case 6:
    case 8:
      return PacketKind::kFrame;
    case 56:
      return PacketKind::kPiece;
    case 60:
      return PacketKind::kXorParity;
    case 52:
    case 72:
    case 74:
      return PacketKind::kUnits;
    case 62:
      return PacketKind::kRsParity;
    default:
      return PacketKind::kUnknown;
  }
}

// Walks the unit list (time word, 16-bit length, payload) without reading past the end.
bool UnitsFit(const uint8_t* data, size_t size, int count) {
  // The units start right after the count byte at offset 12. The caller has checked for 13 bytes;
  // with fewer, the unsigned subtraction below would wrap.
  size_t pos = 13;
  for (int i = 0; i < count; ++i) {
    if (size - pos < 6) return false;
    const size_t unitLength = Le16(data + pos + 4);
    pos += 6;
    // Comparing with what is left keeps pos from passing size. In a 25-byte packet the first
    // payload starts at 19, so a length of 6 fits and 7 does not. Bytes after the last unit are
    // ignored.
    if (size - pos < unitLength) return false;
    pos += unitLength;
  }
  return true;
}

}  // namespace

// Splits the word by bit position without range checks, so milliseconds can reach 1023 and seconds
// 63. For example, 0x051E01F4 gives 5 minutes, 30 seconds and 500 milliseconds.
TimeFields DecodeTimeWord(uint32_t word) {
  TimeFields t;
  t.milliseconds = static_cast<int>(word & 0x3FF);
  t.latencyClass = static_cast<int>((word >> 10) & 0x7);
  t.resolutionClass = static_cast<int>((word >> 13) & 0x7);
  t.seconds = static_cast<int>((word >> 16) & 0x3F);
  t.codec = static_cast<int>((word >> 22) & 0x3);
  t.minutes = static_cast<int>((word >> 24) & 0x3F);
  t.audio = (word >> 31) != 0;
  return t;
}

// The month is stored from 0 and the year from 1900: 0x7C23CA gives year 2024, month 3, day 15,
// hour 10.
DateFields DecodeDateWord(uint32_t word) {
  DateFields d;
  d.hour = static_cast<int>(word & 0x3F);
  d.day = static_cast<int>((word >> 6) & 0x3F);
  d.month = static_cast<int>((word >> 12) & 0xF) + 1;
  d.year = static_cast<int>(word >> 16) + 1900;
  return d;
}

bool DescribePacket(const uint8_t* data, size_t size, PacketInfo* info) {
  if (data == nullptr || size < kPacketHeaderSize) return false;
  PacketInfo p;
  p.length = static_cast<uint32_t>(size);
  // The lowest bit is the marker: a byte of 57 is type 56 with the marker set.
  p.type = static_cast<uint8_t>(data[1] & 0xFE);
  p.marker = (data[1] & 1) != 0;
  p.sequence = Le16(data + 2);
  p.kind = KindOf(p.type);
  p.timeWord = Le32(data + 4);
  p.time = DecodeTimeWord(p.timeWord);
  // The receiver marks the units of these two exact type bytes as audio whatever their time
  // word says; a marked (odd) type byte does not get that treatment.
  if (data[1] == 72 || data[1] == 74) p.time.audio = true;

  switch (p.kind) {
    case PacketKind::kFrame:
    case PacketKind::kUnknown:
      // Set for unknown types too, so that FlagsText says "unknown" and not "short".
      p.typeFieldsPresent = true;
      break;
    case PacketKind::kPiece:
      p.typeFieldsPresent = size >= 14;
      if (p.typeFieldsPresent) {
        const uint8_t flags = data[13];
        // The first-piece bit wins if both bits are set.
        p.piece = (flags & 1)   ? PiecePosition::kFirst
                  : (flags & 2) ? PiecePosition::kLast
                                : PiecePosition::kMiddle;
      }
      break;
    case PacketKind::kXorParity:
      // Offset 11 lies within the 12-byte header, so this read needs no further size check.
      p.parityPieces = data[11];
      p.typeFieldsPresent = size >= 14;
      if (p.typeFieldsPresent) p.tailShortening = Le16(data + 12);
      break;
    case PacketKind::kUnits:
      p.typeFieldsPresent = size >= 13;
      if (p.typeFieldsPresent) {
        p.unitCount = data[12];
        p.unitsFit = UnitsFit(data, size, p.unitCount);
      }
      break;
    case PacketKind::kRsParity:
      p.parityIndex = data[11];
      // Ten consecutive sequence numbers share a group: 1230 to 1239 are all group 123.
      p.group = p.sequence / 10;
      p.typeFieldsPresent = true;
      break;
  }

  // Offset 11 of a parity packet holds its piece count or parity index, not the date.
  p.hasDate = p.kind != PacketKind::kXorParity && p.kind != PacketKind::kRsParity;
  if (p.hasDate) {
    // Byte 0 supplies the year, bytes 10 and 11 the month, day and hour.
    p.dateWord = (static_cast<uint32_t>(data[0]) << 16) | (static_cast<uint32_t>(data[10]) << 8) | data[11];
    p.date = DecodeDateWord(p.dateWord);
  }
  *info = p;
  return true;
}

std::string FlagsText(const PacketInfo& info) {
  // Tested first, because the fields of a cut-off packet still hold their defaults.
  if (!info.typeFieldsPresent) return "short";
  switch (info.kind) {
    case PacketKind::kFrame:
      return "whole";
    case PacketKind::kPiece:
      return info.piece == PiecePosition::kFirst  ? "first"
             : info.piece == PiecePosition::kLast ? "last"
                                                  : "middle";
    case PacketKind::kXorParity:
      return "pieces=" + std::to_string(info.parityPieces) + " tail=" + std::to_string(info.tailShortening);
    case PacketKind::kUnits:
      return "units=" + std::to_string(info.unitCount) + (info.unitsFit ? "" : " overrun");
    case PacketKind::kRsParity:
      return "q=" + std::to_string(info.parityIndex) + " group=" + std::to_string(info.group);
    case PacketKind::kUnknown:
      break;
  }
  return "unknown";
}

}  // namespace qorcli
