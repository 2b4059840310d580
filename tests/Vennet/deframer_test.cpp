/*
 * Checks FindMediaRecord, which looks for one complete media record at the front of a buffer and
 * reports its packet length, whole length and channel. A record is the packet, three channel bytes
 * and the marker 00 00 00 FF, so it is 7 bytes longer than its packet. Small helpers build, join
 * and cut such bytes; a table then tries single buffers, and two further tests feed growing
 * prefixes and a long stream cut into reads. In the stream test the caller drops recordLength
 * bytes after each find and searches again.
 */
#include "MediaRecordDeframer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A media packet of size bytes whose offset-8 field says lengthField, with a recognisable
// payload; markerInside puts 00 00 00 FF at that payload offset.
Bytes Packet(uint32_t size, uint32_t lengthField, int markerInside = -1, uint8_t fill = 0x5A) {
  Bytes p(size, fill);
  // The payload varies with its offset, so misplaced bytes show and a wrongly read channel can be
  // worked out: offset 27 holds 0x5A + 27 = 0x75.
  for (uint32_t i = 12; i < size; ++i) p[i] = static_cast<uint8_t>(fill + i);
  if (size > 9) {
    // The length field is little-endian: 3000, or 0x0BB8, is stored as B8 0B.
    p[8] = static_cast<uint8_t>(lengthField & 0xFF);
    p[9] = static_cast<uint8_t>(lengthField >> 8);
  }
  if (markerInside >= 0) {
    p[markerInside] = 0x00;
    p[markerInside + 1] = 0x00;
    p[markerInside + 2] = 0x00;
    p[markerInside + 3] = 0xFF;
  }
  return p;
}

// The channel travels as high, low, middle byte: 0xABCDEF is stored as AB EF CD. A channel below
// 256 would not reveal a swap of the first and last byte with zeros elsewhere, hence the larger
// values in the table.
Bytes Record(const Bytes& packet, int32_t channel) {
  Bytes r = packet;
  r.push_back(static_cast<uint8_t>((channel >> 16) & 0xFF));
  r.push_back(static_cast<uint8_t>(channel & 0xFF));
  r.push_back(static_cast<uint8_t>((channel >> 8) & 0xFF));
  r.insert(r.end(), {0x00, 0x00, 0x00, 0xFF});
  return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Prefix(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

struct Case {
  const char* name;
  Bytes held;
  bool found;
  uint32_t packetLength;  // when found
  int32_t channel;
};

// GoogleTest finds this by argument lookup and prints the case name instead of dumping the held
// bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DeframerTable : public ::testing::TestWithParam<Case> {};

TEST_P(DeframerTable, FindsTheRecordAtTheStart) {
  const Case& c = GetParam();
  MediaRecord r{-7, 0, 0};
  const bool found = FindMediaRecord(c.held.data(), static_cast<uint32_t>(c.held.size()), &r);
  ASSERT_EQ(found, c.found);
  if (!found) return;
  EXPECT_EQ(r.packetLength, c.packetLength);
  EXPECT_EQ(r.recordLength, c.packetLength + 7);
  EXPECT_LE(r.recordLength, c.held.size());
  EXPECT_EQ(r.channel, c.channel);
}

const Bytes kParity = Packet(60, 60, 30);  // holds the marker bytes inside its payload

// A usable length field puts the marker 3 bytes behind the packet: 40 means offset 43. Field 25 on
// a 30-byte packet points at 28, but the marker is at 33, so the search falls back to the first
// marker. That fallback accepts a 17-byte packet but not a 16-byte one, while a matching length
// field works down to 12.
INSTANTIATE_TEST_SUITE_P(
    Records, DeframerTable,
    ::testing::Values(
        Case{"OneRecord", Record(Packet(40, 40), 0x020007), true, 40, 0x020007},
        Case{"OneAndAHalf", Concat({Record(Packet(40, 40), 5), Prefix(Record(Packet(50, 50), 6), 30)}), true,
             40, 5},
        Case{"MarkerInsidePacketWithLengthField", Record(kParity, 9), true, 60, 9},
        Case{"MarkerInsidePacketFollowedByNextRecord",
             Concat({Record(kParity, 9), Record(Packet(20, 20), 1)}), true, 60, 9},
        Case{"ZeroLengthFieldFallsBackToFirstMarker", Record(Packet(30, 0), 3), true, 30, 3},
        // Without a length field the first marker wins: the packet ends 3 bytes before it and
        // the payload bytes 27..29 (0x75 0x76 0x77) read as the channel.
        Case{"ZeroLengthFieldCutsAtInnerMarker", Record(Packet(60, 0, 30), 3), true, 27, 0x757776},
        Case{"LengthFieldPointingAtNoMarkerFallsBack", Concat({Record(Packet(30, 25), 4), Bytes(8, 0x11)}),
             true, 30, 4},
        Case{"LengthFieldOver2048FallsBack", Record(Packet(30, 3000), 4), true, 30, 4},
        Case{"SmallestSearchedPacketRecognised", Record(Packet(17, 0), 2), true, 17, 2},
        // A frame's short last piece: its length field names it, down to the bare header.
        Case{"SixteenBytePacketRecognisedByItsLength", Record(Packet(16, 16), 2), true, 16, 2},
        Case{"HeaderOnlyPacketRecognisedByItsLength", Record(Packet(12, 12), 2), true, 12, 2},
        Case{"ShortPacketIsNotGluedToTheNextRecord",
             Concat({Record(Packet(14, 14), 3), Record(Packet(1056, 1056, 500), 4)}), true, 14, 3},
        Case{"ShortPacketBeforeAParityRecord", Concat({Record(Packet(14, 14), 3), Record(kParity, 9)}), true,
             14, 3},
        Case{"LengthBelowTheHeaderCannotTell", Record(Packet(16, 11), 2), false, 0, 0},
        Case{"SixteenBytePacketZeroLengthNotRecognised", Record(Packet(16, 0), 2), false, 0, 0},
        Case{"ChannelByteOrder", Record(Packet(24, 24), 0xABCDEF), true, 24, 0xABCDEF},
        Case{"NoMarkerYet", Packet(100, 100), false, 0, 0}, Case{"Empty", Bytes{}, false, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A record that arrives a few bytes at a time is found only once its last marker byte is in.
TEST(Deframer, RecordSplitAcrossReadsIsFoundOnlyWhenComplete) {
  for (const Bytes& record : {Record(Packet(40, 40), 11), Record(kParity, 12), Record(Packet(33, 0), 13),
                              Record(Packet(14, 14), 14)}) {
    MediaRecord r{};
    // Tries each proper prefix. For kParity the inner marker is already held from 34 bytes on, yet
    // the answer must stay false until all 67 are in.
    for (size_t held = 0; held < record.size(); ++held)
      EXPECT_FALSE(FindMediaRecord(record.data(), static_cast<uint32_t>(held), &r)) << "held " << held;
    ASSERT_TRUE(FindMediaRecord(record.data(), static_cast<uint32_t>(record.size()), &r));
    EXPECT_EQ(r.recordLength, record.size());
  }
}

// The buffer handling of a media link: reads of a few sizes into 2048 bytes, each record
// taken off the front. Every packet comes out whole, in order, with its channel.
TEST(Deframer, StreamCutIntoReadsYieldsEveryPacketIntact) {
  // The 2041-byte packet makes a record of 2048 bytes, exactly the buffer size. Each packet has
  // its own fill value, so mixed-up packets differ.
  std::vector<Bytes> packets = {Packet(40, 40, -1, 1),       Packet(60, 60, 30, 2),
                                Packet(1056, 1056, 500, 3),  Packet(17, 17, -1, 4),
                                Packet(2041, 2041, 1000, 5), Packet(300, 300, 40, 6),
                                Packet(14, 14, -1, 7),       Packet(1056, 1056, 20, 8),
                                Packet(12, 12, -1, 9),       Packet(60, 60, 12, 10)};
  Bytes stream;
  for (size_t i = 0; i < packets.size(); ++i) {
    Bytes r = Record(packets[i], static_cast<int32_t>(100 + i));
    stream.insert(stream.end(), r.begin(), r.end());
  }
  for (uint32_t readSize : {1u, 7u, 64u, 1000u, 2048u}) {
    uint8_t buf[2048];
    uint32_t held = 0;
    size_t pos = 0;
    std::vector<Bytes> got;
    std::vector<int32_t> channels;
    while (pos < stream.size()) {
      const uint32_t n =
          std::min<uint32_t>({readSize, 2048 - held, static_cast<uint32_t>(stream.size() - pos)});
      // A full buffer in which no record is found would make n zero and the loop endless.
      ASSERT_GT(n, 0u) << "buffer full without a record";
      std::memcpy(buf + held, stream.data() + pos, n);
      held += n;
      pos += n;
      MediaRecord r;
      // One read can complete several records, so the search repeats until only an incomplete rest
      // is held. The packet is copied out before memmove overwrites it.
      while (FindMediaRecord(buf, held, &r)) {
        got.emplace_back(buf, buf + r.packetLength);
        channels.push_back(r.channel);
        std::memmove(buf, buf + r.recordLength, held - r.recordLength);
        held -= r.recordLength;
      }
    }
    EXPECT_EQ(held, 0u) << "read size " << readSize;
    ASSERT_EQ(got.size(), packets.size()) << "read size " << readSize;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(got[i], packets[i]) << "packet " << i << " read size " << readSize;
      EXPECT_EQ(channels[i], static_cast<int32_t>(100 + i));
    }
  }
}

}  // namespace
