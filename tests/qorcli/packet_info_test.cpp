// The packet describer and the dump of a packet file, on packets written out byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "PacketInfo.h"

namespace qorcli {
namespace {

using Bytes = std::vector<uint8_t>;

// Time word 0x25AD77E7: minutes 37, codec 2, seconds 45, resolution 3, latency 5, ms 999.
// Date 2026-12-13 hour 20: byte 0 = 126 (years since 1900), bytes 10-11 = 0xB3 0x54.
Bytes Header(uint8_t typeByte, uint8_t seqLo, uint8_t seqHi, uint8_t byte11 = 0x54) {
  // The time word goes in low byte first, so E7 77 AD 25 reads back as 0x25AD77E7. Byte 11 is a
  // parameter because parity packets keep a piece count or a parity index where other packets have
  // the low byte of the date.
  return {0x7E, typeByte, seqLo, seqHi, 0xE7, 0x77, 0xAD, 0x25, 0x00, 0x00, 0xB3, byte11};
}

// The first argument is a copy, so a caller's header or file stays as it was when something is
// appended to it.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row of the table below: a packet and what the describer must say about it.
struct KindCase {
  const char* name;
  Bytes packet;
  // The type byte with bit 0 cleared; that bit is the marker, so type byte 57 is expected as type
  // 56 with marker true.
  uint8_t type;
  bool marker;
  PacketKind kind;
  std::string flags;
  // False for the two parity kinds, which use byte 11 for something else, so the date bytes can't
  // be read as a date.
  bool hasDate;
};

TEST(DescribePacket, TypeMarkerAndFlagsOfEachKind) {
  const KindCase cases[] = {
      {"whole frame", Cat(Header(4, 1, 0), {0xAA, 0xBB}), 4, false, PacketKind::kFrame, "whole", true},
      {"whole frame, marker", Cat(Header(9, 1, 0), {0xAA}), 8, true, PacketKind::kFrame, "whole", true},
      {"first piece", Cat(Header(56, 1, 0), {0x00, 0x01, 0xAA}), 56, false, PacketKind::kPiece, "first",
       true},
      {"last piece", Cat(Header(56, 1, 0), {0x00, 0x02, 0xAA}), 56, false, PacketKind::kPiece, "last", true},
      {"middle piece", Cat(Header(56, 1, 0), {0x00, 0x00, 0xAA}), 56, false, PacketKind::kPiece, "middle",
       true},
      // Bit 0 wins over bit 1; other bits mean nothing.
      {"first and last bits", Cat(Header(56, 1, 0), {0x00, 0x03}), 56, false, PacketKind::kPiece, "first",
       true},
      {"unused flag bit", Cat(Header(56, 1, 0), {0x00, 0xFC}), 56, false, PacketKind::kPiece, "middle", true},
      {"last piece, marker", Cat(Header(57, 1, 0), {0x00, 0x02}), 56, true, PacketKind::kPiece, "last", true},
      // Byte 11 is the piece count, bytes 12-13 the tail shortening 0x0102.
      {"xor parity", Cat(Header(60, 1, 0, 3), {0x02, 0x01, 0xAA}), 60, false, PacketKind::kXorParity,
       "pieces=3 tail=258", false},
      {"xor parity, marker", Cat(Header(61, 1, 0, 7), {0x00, 0x00}), 60, true, PacketKind::kXorParity,
       "pieces=7 tail=0", false},
      // Two units: time word, length 1, one byte; then time word, length 0.
      {"unit list", Cat(Header(52, 1, 0), {2, 1, 2, 3, 4, 1, 0, 0xAA, 1, 2, 3, 4, 0, 0}), 52, false,
       PacketKind::kUnits, "units=2", true},
      {"unit list, no units", Cat(Header(72, 1, 0), {0}), 72, false, PacketKind::kUnits, "units=0", true},
      // The second unit says 2 bytes but only 1 follows.
      {"unit list overrun", Cat(Header(74, 1, 0), {2, 1, 2, 3, 4, 0, 0, 1, 2, 3, 4, 2, 0, 0xAA}), 74, false,
       PacketKind::kUnits, "units=2 overrun", true},
      {"unit list cut in a unit header", Cat(Header(72, 1, 0), {1, 1, 2, 3, 4, 0}), 72, false,
       PacketKind::kUnits, "units=1 overrun", true},
      // Sequence 1230 = first packet of group 123, parity index 12.
      {"rs parity", Cat(Header(62, 0xCE, 0x04, 12), {0xFF, 0xFF}), 62, false, PacketKind::kRsParity,
       "q=12 group=123", false},
      {"unknown type", Cat(Header(10, 1, 0), {0xAA}), 10, false, PacketKind::kUnknown, "unknown", true},
      {"type zero", Header(0, 1, 0), 0, false, PacketKind::kUnknown, "unknown", true},
      {"piece without its flags", Cat(Header(56, 1, 0), {0x00}), 56, false, PacketKind::kPiece, "short",
       true},
      {"xor parity without tail", Header(60, 1, 0, 3), 60, false, PacketKind::kXorParity, "short", false},
      {"unit list without count", Header(52, 1, 0), 52, false, PacketKind::kUnits, "short", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketInfo info;
    // A full 12-byte header is enough for success. What is cut or missing after it shows up as
    // "short" or "overrun" in the flags text, not as a refusal.
    ASSERT_TRUE(DescribePacket(c.packet.data(), c.packet.size(), &info));
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.marker, c.marker);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(FlagsText(info), c.flags);
    EXPECT_EQ(info.hasDate, c.hasDate);
    // The length counts the whole packet, header included.
    EXPECT_EQ(info.length, c.packet.size());
  }
}

TEST(DescribePacket, HeaderFieldsAreLittleEndianAtTheirOffsets) {
  const Bytes packet = Cat(Header(56, 0x34, 0x12), {0x00, 0x01});
  PacketInfo info;
  ASSERT_TRUE(DescribePacket(packet.data(), packet.size(), &info));
  // Byte 2 is 0x34 and byte 3 is 0x12, so the low byte comes first.
  EXPECT_EQ(info.sequence, 0x1234);
  EXPECT_EQ(info.timeWord, 0x25AD77E7u);
  EXPECT_EQ(info.time.minutes, 37);
  EXPECT_EQ(info.time.seconds, 45);
  EXPECT_EQ(info.time.milliseconds, 999);
  EXPECT_EQ(info.time.codec, 2);
  EXPECT_EQ(info.time.resolutionClass, 3);
  EXPECT_EQ(info.time.latencyClass, 5);
  EXPECT_FALSE(info.time.audio);
  // Unlike the sequence and the time word, the date word is joined high byte first: byte 0 (0x7E),
  // byte 10 (0xB3), byte 11 (0x54). The low 16 bits, 0xB354, split into 4 bits of month counted
  // from zero (11, so December), 6 bits of day (13) and 6 bits of hour (20).
  EXPECT_EQ(info.dateWord, 0x7EB354u);
  EXPECT_EQ(info.date.year, 2026);
  EXPECT_EQ(info.date.month, 12);
  EXPECT_EQ(info.date.day, 13);
  EXPECT_EQ(info.date.hour, 20);
}

// The decoders only cut out bits and don't check ranges, so all ones must give the largest value
// each field can hold, such as second 63 or month 16. A field that came out larger would have
// taken in a neighbour's bits.
TEST(DecodeWords, EachFieldStaysInsideItsBits) {
  TimeFields all = DecodeTimeWord(0xFFFFFFFFu);
  EXPECT_EQ(all.milliseconds, 1023);
  EXPECT_EQ(all.latencyClass, 7);
  EXPECT_EQ(all.resolutionClass, 7);
  EXPECT_EQ(all.seconds, 63);
  EXPECT_EQ(all.codec, 3);
  EXPECT_EQ(all.minutes, 63);
  EXPECT_TRUE(all.audio);
  // Bit 30 belongs to no field.
  const TimeFields none = DecodeTimeWord(0x40000000u);
  // One sum stands for six checks: a stray bit in any of these fields would make it nonzero.
  EXPECT_EQ(
      none.milliseconds + none.latencyClass + none.resolutionClass + none.seconds + none.codec + none.minutes,
      0);
  EXPECT_FALSE(none.audio);

  const DateFields d = DecodeDateWord(0xFFFFFFu);
  EXPECT_EQ(d.year, 1900 + 255);
  EXPECT_EQ(d.month, 16);
  EXPECT_EQ(d.day, 63);
  EXPECT_EQ(d.hour, 63);
  // The month is stored from zero, so an all-zero word still decodes to month 1.
  const DateFields epoch = DecodeDateWord(0);
  EXPECT_EQ(epoch.year, 1900);
  EXPECT_EQ(epoch.month, 1);
}

// Either sign is enough: bit 31 of the time word, or a type byte of exactly 72 or 74. The type
// byte is compared with its marker bit still in place, so 73 and 75 are audio only when the time
// word says so.
TEST(DescribePacket, AudioFromTheTimeWordOrTheExactAudioTypeBytes) {
  struct Case {
    uint8_t typeByte;
    uint8_t timeHigh;  // byte 7 of the packet: bits 24-31 of the time word
    bool audio;
  } cases[] = {
      {72, 0x00, true},  {74, 0x00, true}, {73, 0x00, false}, {75, 0x00, false},
      {52, 0x00, false}, {52, 0x80, true}, {4, 0x80, true},   {73, 0x80, true},
  };
  for (const auto& c : cases) {
    // The casts to int make the trace show numbers; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "type byte " << int{c.typeByte} << " time high " << int{c.timeHigh});
    // The one body byte serves the unit-list types as a count of zero units.
    Bytes packet = Cat(Header(c.typeByte, 1, 0), {0});
    // Header() always puts 0x25 here, which has the audio bit clear, so the byte is overwritten
    // for each case.
    packet[7] = c.timeHigh;
    PacketInfo info;
    ASSERT_TRUE(DescribePacket(packet.data(), packet.size(), &info));
    EXPECT_EQ(info.time.audio, c.audio);
  }
}

TEST(DescribePacket, RefusesPacketsShorterThanTheHeader) {
  const Bytes whole = Header(4, 1, 0);
  PacketInfo info;
  // A value that no packet here carries, to show that a refused packet leaves the caller's struct
  // alone.
  info.sequence = 777;
  for (size_t size = 0; size < whole.size(); ++size) {
    // Each cut is its own vector of exactly that size, so a read past the end leaves the buffer
    // instead of quietly finding the rest of the header.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(DescribePacket(cut.data(), cut.size(), &info)) << size;
  }
  EXPECT_EQ(info.sequence, 777);  // untouched
  // Exactly 12 bytes is the smallest packet accepted.
  EXPECT_TRUE(DescribePacket(whole.data(), whole.size(), &info));
}

// --- records and the dump of a file --------------------------------------------------------

nlohmann::json JsonOf(const Bytes& packet) {
  PacketInfo info;
  EXPECT_TRUE(DescribePacket(packet.data(), packet.size(), &info));
  // The record goes through the real JSON formatter and is parsed back, so the tests see the keys
  // and value types a reader of the output would see. The array holds one record.
  return nlohmann::json::parse(FormatJsonArray({PacketRecord(info, true)}))[0];
}

TEST(PacketRecord, ParityPacketsShowNoDate) {
  const nlohmann::json piece = JsonOf(Cat(Header(57, 5, 0), {0x00, 0x01}));
  EXPECT_EQ(piece["seq"], 5);
  EXPECT_EQ(piece["type"], 56);
  EXPECT_EQ(piece["marker"], true);
  EXPECT_EQ(piece["flags"], "first");
  EXPECT_EQ(piece["minutes"], 37);
  EXPECT_EQ(piece["year"], 2026);
  EXPECT_EQ(piece["hour"], 20);
  EXPECT_EQ(piece["length"], 14);

  const nlohmann::json parity = JsonOf(Cat(Header(60, 6, 0, 3), {0x00, 0x00}));
  EXPECT_EQ(parity["flags"], "pieces=3 tail=0");
  // In JSON the date keys are left out altogether, while the text form below keeps its columns and
  // prints a dash in each.
  for (const char* key : {"year", "month", "day", "hour"}) EXPECT_FALSE(parity.contains(key)) << key;

  PacketInfo info;
  const Bytes rs = Cat(Header(62, 0xCE, 0x04, 12), {0xFF});
  ASSERT_TRUE(DescribePacket(rs.data(), rs.size(), &info));
  // The sequence bytes CE 04 make 1230, and 1230 / 10 gives group 123. The last column is the
  // length, 12 header bytes plus 1.
  EXPECT_EQ(FormatTextRecord(PacketRecord(info, false)),
            "1230\t62\tfalse\tq=12 group=123\t37\t45\t999\t2\t3\t5\tfalse\t-\t-\t-\t-\t13");
}

// Builds one record of a packet file: a 4-byte length, low byte first, then the packet. The length
// does not count itself, so a bare header is stored as 0C 00 00 00 and 12 bytes.
Bytes Framed(const Bytes& packet) {
  const auto n = static_cast<uint32_t>(packet.size());
  return Cat({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 24)},
             packet);
}

struct DumpResult {
  int code;
  std::string error;
  // Each line keeps its newline, which lets a test match the last column together with the end of
  // the line.
  std::vector<std::string> lines;
};

DumpResult Dump(const Bytes& file) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  // An ASSERT would not compile here, because it returns without a value and this function returns
  // a DumpResult.
  EXPECT_TRUE(in != nullptr && out != nullptr);
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), in);  // data() may be null
  std::rewind(in);
  DumpResult r;
  Printer printer(false, out);
  r.code = DumpPackets(in, "f.bin", printer, &r.error);
  // The printer has to finish before the output is read back. The rewind that follows is also what
  // C requires between writing and reading the same stream.
  printer.Finish();
  std::rewind(out);
  char line[512];
  while (std::fgets(line, sizeof(line), out) != nullptr) r.lines.emplace_back(line);
  std::fclose(in);
  std::fclose(out);
  return r;
}

TEST(DumpPackets, PrintsEveryRecordOfAWholeFile) {
  const Bytes big(65535 - 12, 0x5A);  // the largest record there can be
  const Bytes file = Cat(Cat(Framed(Header(4, 1, 0)), Framed(Cat(Header(56, 2, 0), {0, 2}))),
                         Framed(Cat(Header(8, 3, 0), big)));
  const DumpResult r = Dump(file);
  EXPECT_EQ(r.code, kExitOk) << r.error;
  ASSERT_EQ(r.lines.size(), 3u);
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(r.lines[0].rfind("1\t4\tfalse\twhole\t", 0), 0u) << r.lines[0];
  EXPECT_EQ(r.lines[1].rfind("2\t56\tfalse\tlast\t", 0), 0u) << r.lines[1];
  EXPECT_NE(r.lines[2].find("\t65535\n"), std::string::npos) << r.lines[2];
  // A file with no bytes is a valid file with no records.
  EXPECT_EQ(Dump({}).code, kExitOk);
  EXPECT_TRUE(Dump({}).lines.empty());
}

TEST(DumpPackets, BadRecordStopsWithItsOffsetAfterTheWholeOnes) {
  // Two good records take 4+12 and 4+14 bytes, so the bad one starts at offset 34.
  const Bytes good = Cat(Framed(Header(4, 1, 0)), Framed(Cat(Header(56, 2, 0), {0, 1})));
  struct Case {
    const char* name;
    // Bytes placed after the good records. 00 00 01 00 is a length of 65536, one more than the
    // limit.
    Bytes tail;
    const char* reason;
    bool atEnd;  // a truncation can only be the end of the file
  } cases[] = {
      {"cut in the length", {0x10, 0x00}, "truncated length (2 of 4 bytes)", true},
      {"length over 65535", Cat({0x00, 0x00, 0x01, 0x00}, Header(4, 3, 0)), "over 65535", false},
      {"huge length", {0xFF, 0xFF, 0xFF, 0xFF}, "over 65535", false},
      {"packet shorter than the header", Framed({0x00, 0x04, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0}),
       "shorter than 12", false},
      {"zero length", {0, 0, 0, 0}, "shorter than 12", false},
      {"cut in the packet", Cat({20, 0, 0, 0}, Header(4, 3, 0)), "truncated packet (12 of 20 bytes)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good record after the bad one must not be shown: nothing past a bad record is trusted.
    const DumpResult r = Dump(Cat(Cat(good, c.tail), c.atEnd ? Bytes{} : Framed(Header(4, 9, 0))));
    EXPECT_EQ(r.code, kExitFailure);
    EXPECT_NE(r.error.find("f.bin: record at offset 34: "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    // The records before the bad one have already been printed and must stay.
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1].rfind("2\t56\t", 0), 0u) << r.lines[1];
  }
}

}  // namespace
}  // namespace qorcli
