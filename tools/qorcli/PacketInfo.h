// What one media packet says about itself: its header, the flags of its type and the fields of
// its time and date words. Pure: no I/O, reads only the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorcli {

inline constexpr size_t kPacketHeaderSize = 12;

enum class PacketKind {
  kFrame,      // 2, 4, 6, 8: one whole frame
  kPiece,      // 56: one piece of a frame
  kXorParity,  // 60: XOR parity piece of a frame
  kUnits,      // 52, 72, 74: several whole-frame units
  kRsParity,   // 62: Reed-Solomon parity of a group of ten
  kUnknown,    // refused by the receiver
};

enum class PiecePosition { kFirst, kMiddle, kLast };

struct TimeFields {
  int minutes = 0;
  int seconds = 0;
  int milliseconds = 0;
  int codec = 0;
  int resolutionClass = 0;
  int latencyClass = 0;
  bool audio = false;
};

struct DateFields {
  int year = 0;
  int month = 0;  // 1..16 as carried; a bad packet may say 13..16
  int day = 0;
  int hour = 0;
};

struct PacketInfo {
  uint32_t length = 0;
  uint16_t sequence = 0;
  uint8_t type = 0;  // the type byte with the marker bit cleared
  bool marker = false;
  PacketKind kind = PacketKind::kUnknown;
  // False when the packet ends before its type's own fields (offset 12 on).
  bool typeFieldsPresent = false;

  PiecePosition piece = PiecePosition::kMiddle;  // kPiece
  int parityPieces = 0;                          // kXorParity: data pieces of the frame
  int tailShortening = 0;                        // kXorParity
  int unitCount = 0;                             // kUnits
  bool unitsFit = false;                         // kUnits: every declared unit lies inside the packet
  int parityIndex = 0;                           // kRsParity: 10..14 when sound
  int group = 0;                                 // kRsParity: sequence of the group's first packet / 10

  uint32_t timeWord = 0;
  TimeFields time;
  bool hasDate = false;  // parity packets carry none
  uint32_t dateWord = 0;
  DateFields date;
};

TimeFields DecodeTimeWord(uint32_t word);
DateFields DecodeDateWord(uint32_t word);

// Describes a packet of `size` bytes. False (and *info untouched) when it is shorter than the
// common header.
bool DescribePacket(const uint8_t* data, size_t size, PacketInfo* info);

// The flags column: "whole", "first"/"middle"/"last", "pieces=N tail=T", "units=N" (with
// " overrun" when the units do not fit), "q=Q group=G", "unknown"; "short" when the type's
// fields are cut off.
std::string FlagsText(const PacketInfo& info);

}  // namespace qorcli
