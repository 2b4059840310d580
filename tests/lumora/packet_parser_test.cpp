/*
 * Tests ParsePacket by building packets byte by byte, parsing them and comparing the resulting
 * MediaUnit records with the bytes put in. Header lays down the twelve common bytes and appends a
 * body, MultiBody makes the body for packets that carry several units, and Parse passes the whole
 * buffer on. Units point into the packet buffer, so a packet has to outlive the units read from
 * it. The later tests also hand the parser an RsFecStage and use its stored count per group, or
 * the packets it rebuilds, to see what reached it.
 */
#include "receiver/PacketParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "player_log_capture.h"
#include "receiver/IntakeCodes.h"
#include "receiver/RsFecStage.h"
#include "receiver_fixture.h"

namespace {

// The top byte 0x2A is the minutes, 0x1B the seconds and 0x123 the milliseconds.
constexpr uint32_t kTime = 0x2A1B0123;  // 42 min, 27 s, 291 ms
// The three low bytes differ, so a swap would show: Header puts 0x7A in byte 0, 0xBC in byte 10
// and 0xDE in byte 11.
constexpr uint32_t kDate = 0x007ABCDE;

// A packet with the common header; body follows offset 12.
std::vector<uint8_t> Header(int type, uint16_t sequence, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p(12, 0);
  p[0] = static_cast<uint8_t>(kDate >> 16);
  p[1] = static_cast<uint8_t>(type);
  // Sequence, time and length go in low byte first: 4321 is 0x10E1, so byte 2 is 0xE1 and byte 3
  // is 0x10.
  p[2] = static_cast<uint8_t>(sequence);
  p[3] = static_cast<uint8_t>(sequence >> 8);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(kTime >> (8 * i));
  p[10] = static_cast<uint8_t>(kDate >> 8);
  p[11] = static_cast<uint8_t>(kDate);
  p.insert(p.end(), body.begin(), body.end());
  // The length counts header and body, so it can only be filled in once the body is appended.
  p[8] = static_cast<uint8_t>(p.size());
  p[9] = static_cast<uint8_t>(p.size() >> 8);
  return p;
}

// Each byte is start plus its position, wrapping after 255, so an expected byte can be worked out:
// Bytes(5, 0x10) holds 0x14 at position 4.
std::vector<uint8_t> Bytes(size_t n, uint8_t start) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

// Multi-unit body: count, then (time word, 16-bit length, payload) per unit.
std::vector<uint8_t> MultiBody(int count,
                               const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& units) {
  // The count comes from the caller and not from units.size(), so that a test can announce more or
  // fewer units than follow.
  std::vector<uint8_t> b{static_cast<uint8_t>(count)};
  for (const auto& [time, payload] : units) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(time >> (8 * i)));
    b.push_back(static_cast<uint8_t>(payload.size()));
    b.push_back(static_cast<uint8_t>(payload.size() >> 8));
    b.insert(b.end(), payload.begin(), payload.end());
  }
  return b;
}

int Parse(std::vector<uint8_t>& p, std::vector<MediaUnit>* units, RsFecStage* fec = nullptr) {
  return ParsePacket(p.data(), static_cast<int>(p.size()), units, fec);
}

TEST(PacketParserTest, SingleUnitTypes) {
  struct Case {
    int type;
    std::vector<uint8_t> body;
    int payloadOffset;
    uint8_t first, last, marker, parity;
  };
  std::vector<uint8_t> piece = Bytes(40, 1);
  // Types 56 and 57 have two more bytes before the payload, and the second, byte 13, holds the
  // flags. Bit 0 gives first and bit 1 gives last; flags 6 expects last alone, so bit 2 must not
  // affect either.
  auto withFlags = [&](uint8_t flags) {
    std::vector<uint8_t> b{0, flags};
    b.insert(b.end(), piece.begin(), piece.end());
    return b;
  };
  // The marker follows the lowest bit of the type, so 3 expects 1 and 4 expects 0. Type 6 has an
  // empty body and must still yield one unit, of length 0.
  const Case cases[] = {
      {2, Bytes(30, 9), 12, 1, 1, 0, 0},
      {3, Bytes(30, 9), 12, 1, 1, 1, 0},
      {4, Bytes(30, 9), 12, 1, 1, 0, 0},
      {5, Bytes(1, 9), 12, 1, 1, 1, 0},
      {6, {}, 12, 1, 1, 0, 0},
      {7, Bytes(30, 9), 12, 1, 1, 1, 0},
      {8, Bytes(30, 9), 12, 1, 1, 0, 0},
      {9, Bytes(30, 9), 12, 1, 1, 1, 0},
      {56, withFlags(0), 14, 0, 0, 0, 0},
      {56, withFlags(1), 14, 1, 0, 0, 0},
      {56, withFlags(2), 14, 0, 1, 0, 0},
      {57, withFlags(3), 14, 1, 0, 1, 0},
      {57, withFlags(6), 14, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    std::vector<uint8_t> p = Header(c.type, 4321, c.body);
    std::vector<MediaUnit> units;
    ASSERT_EQ(Parse(p, &units), 0);
    ASSERT_EQ(units.size(), 1u);
    const MediaUnit& u = units[0];
    EXPECT_EQ(u.length, static_cast<int>(p.size()) - c.payloadOffset);
    EXPECT_EQ(u.payload, p.data() + c.payloadOffset);  // points into the packet, no copy
    EXPECT_EQ(u.sequence, 4321u);
    EXPECT_EQ(u.timeWord, kTime);
    EXPECT_EQ(u.dateWord, kDate);
    EXPECT_EQ(u.first, c.first);
    EXPECT_EQ(u.last, c.last);
    EXPECT_EQ(u.marker, c.marker);
    EXPECT_EQ(u.parity, c.parity);
  }
}

TEST(PacketParserTest, ParityPieceCarriesCountAndTailShortening) {
  for (int type : {60, 61}) {
    std::vector<uint8_t> body{0x34, 0x02};  // tail shortening 0x234
    std::vector<uint8_t> payload = Bytes(100, 3);
    body.insert(body.end(), payload.begin(), payload.end());
    std::vector<uint8_t> p = Header(type, 70, body);
    // In types 60 and 61 byte 11 holds the piece count in place of the low date byte. That is why
    // dateWord is expected to be 0 below, although bytes 0 and 10 still carry date bits.
    p[11] = 4;  // pieces of the frame
    std::vector<MediaUnit> units;
    ASSERT_EQ(Parse(p, &units), 0);
    ASSERT_EQ(units.size(), 1u);
    const MediaUnit& u = units[0];
    EXPECT_EQ(u.parity, 1);
    EXPECT_EQ(u.parityCount, 4u);
    EXPECT_EQ(u.tailShortening, 0x234u);
    EXPECT_EQ(u.length, 100);
    EXPECT_EQ(u.payload, p.data() + 14);
    EXPECT_EQ(u.first, 0);
    EXPECT_EQ(u.last, 0);
    EXPECT_EQ(u.marker, type & 1);
    EXPECT_EQ(u.dateWord, 0u);
  }
}

TEST(PacketParserTest, MultiUnitPacketsAndTheAudioBit) {
  // The empty middle unit checks that a zero length still makes a unit and moves the parser on by
  // the six bytes of time and length alone.
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> three = {
      {0x01020304, Bytes(20, 1)}, {0x01020344, Bytes(0, 1)}, {0x01020384, Bytes(33, 7)}};
  for (int type : {52, 53, 72, 73, 74, 75}) {
    SCOPED_TRACE("type " + std::to_string(type));
    std::vector<uint8_t> p = Header(type, 9, MultiBody(3, three));
    std::vector<MediaUnit> units;
    ASSERT_EQ(Parse(p, &units), 0);
    ASSERT_EQ(units.size(), 3u);
    // Bit 31 of the time word is set for exactly 72 and 74. Their odd neighbours 73 and 75 must
    // leave it clear.
    const uint32_t audio = (type == 72 || type == 74) ? 0x80000000u : 0;
    // Units start after the 12 header bytes and the count. With payloads of 20, 0 and 33 bytes
    // they start at 13, 39 and 45, and their payloads at 19, 45 and 51.
    size_t at = 13;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(units[i].timeWord, three[i].first | audio);
      EXPECT_EQ(units[i].length, static_cast<int>(three[i].second.size()));
      EXPECT_EQ(units[i].payload, p.data() + at + 6);
      EXPECT_EQ(units[i].first, 1);
      EXPECT_EQ(units[i].last, 1);
      EXPECT_EQ(units[i].marker, type & 1);
      EXPECT_EQ(units[i].sequence, 9u);
      EXPECT_EQ(units[i].dateWord, kDate);
      at += 6 + three[i].second.size();
    }
  }
}

TEST(PacketParserTest, MultiUnitStopsWhereAUnitWouldOverrun) {
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> two = {{0x11, Bytes(10, 1)},
                                                                      {0x22, Bytes(10, 1)}};
  struct Case {
    const char* name;
    int count;
    int cut;  // bytes removed from the end
    size_t expected;
  };
  // The uncut packet has 12 + 1 + 2 * 16 = 45 bytes, and the second unit takes 29 to 44. Cutting 1
  // byte shortens its payload, cutting 10 leaves just its time and length, and cutting 13 leaves
  // three of those six bytes. Cutting 17 leaves 28 bytes, too few even for the first unit, which
  // ends at 29.
  const Case cases[] = {
      {"count below units", 1, 0, 1},      {"count above units", 9, 0, 2},
      {"second payload cut", 2, 1, 1},     {"second header only", 2, 10, 1},
      {"second header partial", 2, 13, 1}, {"count zero", 0, 0, 0},
      {"first payload cut", 2, 16 + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> p = Header(72, 1, MultiBody(c.count, two));
    // Header has already run, so bytes 8 and 9 still hold the uncut length. The expected units
    // follow from the length passed to the parser, not from that field.
    p.resize(p.size() - static_cast<size_t>(c.cut));
    std::vector<MediaUnit> units;
    // Running out of bytes inside a unit is not an error: the units before it are kept and the
    // result is 0, even when none was made.
    ASSERT_EQ(Parse(p, &units), 0);
    EXPECT_EQ(units.size(), c.expected);
    for (const MediaUnit& u : units) EXPECT_LE(u.payload + u.length, p.data() + p.size());
  }
}

TEST(PacketParserTest, RefusesUnknownTypesAndPacketsShorterThanTheirHeader) {
  for (int type : {0, 1, 10, 11, 50, 54, 58, 64, 70, 76, 254, 255}) {
    std::vector<uint8_t> p = Header(type, 1, Bytes(20, 0));
    std::vector<MediaUnit> units;
    EXPECT_EQ(Parse(p, &units), kIntakeBadParameter) << type;
    EXPECT_TRUE(units.empty());
  }
  struct Short {
    int type;
    int length;
  };
  // Types 2, 62 and 72 fail here on the 12-byte common header. Type 52 also needs its count byte
  // at offset 12, so 12 bytes are too few, and type 56 needs its two extra bytes, so 13 are too
  // few.
  for (Short s : {Short{2, 11}, Short{2, 0}, Short{56, 13}, Short{60, 12}, Short{52, 12}, Short{72, 11},
                  Short{62, 11}}) {
    // Exactly sized, so a read past the end would show under the sanitizers.
    std::vector<uint8_t> full = Header(s.type, 1, Bytes(20, 0));
    std::vector<uint8_t> p(full.begin(), full.begin() + s.length);
    std::vector<MediaUnit> units;
    EXPECT_EQ(ParsePacket(p.data(), s.length, &units, nullptr), kIntakeBadParameter)
        << s.type << "/" << s.length;
    EXPECT_TRUE(units.empty());
  }
  std::vector<MediaUnit> units;
  EXPECT_EQ(ParsePacket(nullptr, 20, &units, nullptr), kIntakeBadParameter);
}

TEST(PacketParserTest, AppendsToTheUnitsAlreadyListed) {
  std::vector<uint8_t> a = Header(2, 1, Bytes(5, 0));
  std::vector<uint8_t> b = Header(4, 2, Bytes(6, 0));
  std::vector<MediaUnit> units;
  ASSERT_EQ(Parse(a, &units), 0);
  ASSERT_EQ(Parse(b, &units), 0);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].sequence, 1u);
  EXPECT_EQ(units[1].sequence, 2u);
}

TEST(PacketParserTest, FeedsTheFecStageByGroupAndIndex) {
  RsFecStage fec(nullptr);
  struct Case {
    int type;
    uint16_t sequence;
    std::vector<uint8_t> body;
    bool fed;
  };
  // The group is sequence / 10 and the index sequence % 10. All the sequences here differ and lie
  // between 1230 and 1239, so no packet is kept out as a repeat: a count that stays put is due to
  // the type or to no unit being made.
  const Case cases[] = {
      {2, 1234, Bytes(8, 0), true},  // group 123, index 4
      {57, 1235, {0, 1, 5, 5}, true},
      {60, 1236, {0, 0, 9, 9}, true},
      {52, 1237, MultiBody(1, {{0x5, Bytes(4, 0)}}), true},
      {73, 1238, MultiBody(1, {{0x5, Bytes(4, 0)}}), true},  // only exactly 72 and 74 stay out
      {72, 1239, MultiBody(1, {{0x5, Bytes(4, 0)}}), false},
      {74, 1230, MultiBody(1, {{0x5, Bytes(4, 0)}}), false},
      {52, 1231, MultiBody(0, {}), false},  // no unit made
      {10, 1232, Bytes(8, 0), false},       // refused
  };
  int expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    std::vector<uint8_t> p = Header(c.type, c.sequence, c.body);
    std::vector<MediaUnit> units;
    // The result is not checked, because the last case is meant to be refused.
    Parse(p, &units, &fec);
    expected += c.fed;
    EXPECT_EQ(fec.StoredCount(123), expected);
  }
  // The same index again is refused by the stage, not by the parser.
  std::vector<uint8_t> again = Header(2, 1234, Bytes(8, 0));
  std::vector<MediaUnit> units;
  EXPECT_EQ(Parse(again, &units, &fec), 0);
  EXPECT_EQ(units.size(), 1u);
  EXPECT_EQ(fec.StoredCount(123), expected);
}

TEST(PacketParserTest, RsParityPacketFeedsItsGroupAndIndexAndMakesNoUnit) {
  RsFecStage fec(nullptr);
  // Byte 11 names the parity index, which follows the data indices 0 to 9, while the group still
  // comes from the sequence. Each pass stores one more, so q = 12 expects 3.
  for (int q = 10; q < 15; ++q) {
    std::vector<uint8_t> p = Header(62, 650, Bytes(1056, 0));  // group 65
    p[11] = static_cast<uint8_t>(q);
    std::vector<MediaUnit> units;
    EXPECT_EQ(Parse(p, &units, &fec), 0);
    EXPECT_TRUE(units.empty());
    EXPECT_EQ(fec.StoredCount(65), q - 9);
  }
  // One too long for a symbol is not stored.
  std::vector<uint8_t> tooLong = Header(62, 660, Bytes(1057, 0));
  tooLong[11] = 10;
  std::vector<MediaUnit> units;
  EXPECT_EQ(Parse(tooLong, &units, &fec), 0);
  EXPECT_EQ(fec.StoredCount(66), 0);
  EXPECT_TRUE(units.empty());
}

// Keeps what the FEC stage rebuilds.
class RebuiltPackets : public FecSink {
 public:
  bool FeedRecovered(const uint8_t* packet, int length) override {
    // The bytes are copied so that the test can compare them after the stage has returned.
    packets.emplace_back(packet, packet + length);
    return true;
  }
  std::vector<std::vector<uint8_t>> packets;
};

// An RS parity packet naming a data index (or none at all) would take the place of a lost data
// packet in its group; the group could then never rebuild it.
TEST(PacketParserTest, RsParityPacketWithAnIndexOutside10To14IsRefused) {
  // Indices 0 and 9 name packets that have arrived, 5 names the lost one, and 15, 200 and 255 lie
  // past the last parity index.
  for (int badIndex : {0, 5, 9, 15, 200, 255}) {
    SCOPED_TRACE("parity index " + std::to_string(badIndex));
    RebuiltPackets rebuilt;
    RsFecStage fec(&rebuilt);
    std::vector<std::vector<uint8_t>> group;
    // Bodies grow from 40 to 49 bytes, so the rebuilt packet must also come back at its own
    // length: number 5 has 12 + 45 = 57 bytes.
    for (uint8_t i = 0; i < 10; ++i)
      group.push_back(Header(2, static_cast<uint16_t>(700 + i), Bytes(40u + i, i)));
    std::vector<MediaUnit> units;
    for (size_t i = 0; i < group.size(); ++i) {
      // Holding back index 5 leaves nine packets stored, one short of the ten a rebuild needs.
      if (i != 5) {
        ASSERT_EQ(Parse(group[i], &units, &fec), 0);
      }
    }

    // The parity is made from all ten packets, the lost one included, so the index written below
    // is its only wrong byte.
    std::vector<uint8_t> bogus = rxtest::RsParity(700, 10, group);
    bogus[11] = static_cast<uint8_t>(badIndex);
    const size_t before = units.size();
    EXPECT_EQ(Parse(bogus, &units, &fec), kIntakeBadParameter);
    EXPECT_EQ(units.size(), before);
    EXPECT_EQ(fec.StoredCount(70), 9);

    // The group's real parity still rebuilds the lost packet byte for byte.
    std::vector<uint8_t> parity = rxtest::RsParity(700, 10, group);
    // Nine data packets and this parity make ten, so the rebuild happens inside this call and the
    // sink has the packet when it returns.
    ASSERT_EQ(Parse(parity, &units, &fec), 0);
    ASSERT_EQ(rebuilt.packets.size(), 1u);
    EXPECT_EQ(rebuilt.packets[0], group[5]);
  }
}

TEST(PacketParserTest, OversizedPacketIsParsedButNotStoredForFec) {
  PlayerLogCapture log;
  RsFecStage fec(nullptr);
  // A data packet is measured whole, header included: the payload has just 1045 bytes, but the
  // 1057 in total are what the stage turns down and logs.
  std::vector<uint8_t> p = Header(2, 55, Bytes(1057 - 12, 0));
  ASSERT_EQ(p.size(), 1057u);
  std::vector<MediaUnit> units;
  ASSERT_EQ(Parse(p, &units, &fec), 0);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].length, 1045);
  EXPECT_EQ(fec.StoredCount(5), 0);
  EXPECT_EQ(log.Count("RS-FEC Packet too large! Len = 1057"), 1);
}

TEST(PacketParserTest, LogsEachUnitWithTheLastUnitsPayloadBytes) {
  PlayerLogCapture log;
  std::vector<uint8_t> p =
      Header(72, 300, MultiBody(2, {{0x0A0B0C0D, Bytes(3, 0)}, {kTime, Bytes(12, 0xA0)}}));
  std::vector<MediaUnit> units;
  ASSERT_EQ(Parse(p, &units), 0);
  ASSERT_EQ(units.size(), 2u);
  // Time word without bit 31, minutes, seconds, ms; bytes 4, 9, 10, 11 of the last unit.
  EXPECT_EQ(
      log.LevelOf("Recv Packet Sequence = 300, timestamp = 168496141--10:11:13, begin_end = 1 1 Len = 3, "
                  "a4 a9 aa ab"),
      0);
  EXPECT_EQ(
      log.LevelOf("Recv Packet Sequence = 300, timestamp = 706412835--42:27:291, begin_end = 1 1 Len = 12, "
                  "a4 a9 aa ab"),
      0);
  EXPECT_EQ(log.CountPrefix("Recv Packet"), 2);

  // A unit shorter than 12 bytes shows 0 for the bytes it does not have.
  std::vector<uint8_t> small = Header(2, 301, Bytes(5, 0x10));
  // Byte 4 of this payload is 0x10 + 4 = 0x14, while bytes 9, 10 and 11 lie past its five bytes.
  ASSERT_EQ(Parse(small, &units), 0);
  EXPECT_EQ(
      log.Count("Recv Packet Sequence = 301, timestamp = 706412835--42:27:291, begin_end = 1 1 Len = 5, "
                "14 0 0 0"),
      1);
}

}  // namespace
