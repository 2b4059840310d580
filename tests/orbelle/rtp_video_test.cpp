// H.264 and H.265 packetization: aggregation, fragmentation, flushing and Annex B splitting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orbelle/gateway/RtpPacketizer.h"
#include "orbelle/rtp_packet_log.h"

namespace orbelle {
namespace {

using test::Body;
using test::RtpPacket;
using test::RtpPacketLog;
using Bytes = std::vector<uint8_t>;

// Feeds Annex B frames built from synthetic NAL units through RtpPacketizer and checks the packets
// it emits. Nal and AnnexB build the input, RtpPacketLog captures the output through the
// packetizer's callback, and ExpectSameStream checks the header fields that a frame's packets
// share. Two tests compare whole payloads byte for byte; the table-driven one checks kind, size
// and marker, then has Depacketize rebuild the units and compares them with the input. The first
// sequence number is drawn at random, so tests read NextSequence before pushing and compare
// relative to it.
constexpr uint32_t kSsrc = 0xA1B2C3D4;
constexpr uint32_t kTimestamp = 0x01020304;

// A NAL unit of the given size whose first byte(s) are the given header.
Bytes Nal(Bytes header, size_t size, uint8_t seed) {
  // The size includes the header, so it must be at least header.size(); a smaller one would wrap
  // the unsigned subtraction below into a huge body length.
  Bytes nal = header;
  const Bytes body = Body(size - header.size(), seed);
  nal.insert(nal.end(), body.begin(), body.end());
  return nal;
}

// Units at even positions get 00 00 00 01 and those at odd positions 00 00 01, so a frame with two
// or more units exercises both forms. The first unit always has the long one.
Bytes AnnexB(const std::vector<Bytes>& nals) {
  Bytes frame;
  for (size_t i = 0; i < nals.size(); ++i) {
    // Alternate the two start-code lengths.
    if (i % 2 == 0) frame.push_back(0);
    frame.insert(frame.end(), {0, 0, 1});
    frame.insert(frame.end(), nals[i].begin(), nals[i].end());
  }
  return frame;
}

// Half-open range: end is excluded and must not exceed v.size(). Slice(idr, 1, 1459) therefore
// yields 1458 bytes.
Bytes Slice(const Bytes& v, size_t begin, size_t end) {
  return Bytes(v.begin() + begin, v.begin() + end);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Holds for the packets of a single frame pushed with kTimestamp. Marker bits are left to the
// callers because they depend on a packet's place in the frame.
void ExpectSameStream(const std::vector<RtpPacket>& packets, int payloadType, uint16_t firstSequence) {
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(packets[i].version, 2);
    // 0x80 is version 2 with the padding, extension and CSRC count bits all zero, so the header is
    // exactly 12 bytes and the payload starts right after it.
    EXPECT_EQ(packets[i].raw[0], 0x80);
    EXPECT_EQ(packets[i].payloadType, payloadType);
    // The sum is computed as a wider integer and cut back to 16 bits, so a random start close to
    // 0xFFFF still matches after the wrap.
    EXPECT_EQ(packets[i].sequence, static_cast<uint16_t>(firstSequence + i));
    EXPECT_EQ(packets[i].timestamp, kTimestamp);
    EXPECT_EQ(packets[i].ssrc, kSsrc);
    EXPECT_LE(packets[i].payload.size(), RtpPacketizer::kMaxPayload);
  }
}

// Both parameter sets fit one aggregate of 1 + 2 + 20 + 2 + 5 = 30 bytes, which has to leave
// before the IDR's fragments to keep decoding order. The IDR has 2999 bytes after its header,
// split as 1458 + 1458 + 83.
TEST(RtpVideoTest, H264ParameterSetsAndLargeIdrAreByteExact) {
  const Bytes sps = Nal({0x67}, 20, 1);
  const Bytes pps = Nal({0x68}, 5, 2);
  const Bytes idr = Nal({0x65}, 3000, 3);
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadH264, kSsrc, log.Output());
  const uint16_t first = packetizer.NextSequence();
  const Bytes frame = AnnexB({sps, pps, idr});
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);

  // An assertion that stops the test, since the lines below index four packets.
  ASSERT_EQ(log.packets.size(), 4u);
  ExpectSameStream(log.packets, 97, first);
  EXPECT_EQ(packetizer.NextSequence(), static_cast<uint16_t>(first + 4));

  // STAP-A with both parameter sets, sizes big-endian.
  EXPECT_FALSE(log.packets[0].marker);
  EXPECT_EQ(log.packets[0].payload, Concat({{24, 0, 20}, sps, {0, 5}, pps}));
  // FU-A: indicator keeps NRI (0x65 & 0x60 = 0x60) with type 28; the NAL header is not repeated.
  EXPECT_FALSE(log.packets[1].marker);
  // The second byte is the FU header: 0x80 marks the start, 0x40 the end, and the low five bits
  // carry the original type 5. That gives 0x85, 0x05 and 0x45 over the three fragments.
  EXPECT_EQ(log.packets[1].payload, Concat({{0x7C, 0x85}, Slice(idr, 1, 1459)}));
  EXPECT_FALSE(log.packets[2].marker);
  EXPECT_EQ(log.packets[2].payload, Concat({{0x7C, 0x05}, Slice(idr, 1459, 2917)}));
  EXPECT_TRUE(log.packets[3].marker);
  EXPECT_EQ(log.packets[3].payload, Concat({{0x7C, 0x45}, Slice(idr, 2917, 3000)}));
  EXPECT_EQ(log.packets[3].payload.size(), 85u);

  // The header itself, byte by byte.
  const Bytes& raw = log.packets[3].raw;
  // The sequence bytes come from an int sum cut to eight bits each, which also survives a wrap:
  // first = 0xFFFE gives 0x10001, hence 0x00 and 0x01. The 0x80 in the second byte is the marker
  // bit above payload type 97.
  const Bytes expectedHeader = {0x80,
                                0x80 | 97,
                                static_cast<uint8_t>((first + 3) >> 8),
                                static_cast<uint8_t>(first + 3),
                                0x01,
                                0x02,
                                0x03,
                                0x04,
                                0xA1,
                                0xB2,
                                0xC3,
                                0xD4};
  EXPECT_EQ(Slice(raw, 0, 12), expectedHeader);
}

// H.265 headers take two bytes and hold the type in bits 1 to 6 of the first one. Aggregates and
// fragments therefore begin with 48 << 1 = 0x60 and 49 << 1 = 0x62, each followed by the second
// header byte 0x01.
TEST(RtpVideoTest, H265ParameterSetsAndLargeIdrAreByteExact) {
  const Bytes vps = Nal({0x40, 0x01}, 24, 1);
  const Bytes sps = Nal({0x42, 0x01}, 43, 2);
  const Bytes pps = Nal({0x44, 0x01}, 7, 3);
  const Bytes idr = Nal({0x26, 0x01}, 3000, 4);  // IDR_W_RADL, type 19
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadH265, kSsrc, log.Output());
  const uint16_t first = packetizer.NextSequence();
  const Bytes frame = AnnexB({vps, sps, pps, idr});
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);

  ASSERT_EQ(log.packets.size(), 4u);
  ExpectSameStream(log.packets, 96, first);
  EXPECT_FALSE(log.packets[0].marker);
  EXPECT_EQ(log.packets[0].payload, Concat({{0x60, 0x01, 0, 24}, vps, {0, 43}, sps, {0, 7}, pps}));
  // 2998 bytes after the two-byte header, 1457 per fragment after the three FU bytes.
  EXPECT_EQ(log.packets[1].payload, Concat({{0x62, 0x01, 19 | 0x80}, Slice(idr, 2, 1459)}));
  EXPECT_EQ(log.packets[2].payload, Concat({{0x62, 0x01, 19}, Slice(idr, 1459, 2916)}));
  EXPECT_EQ(log.packets[3].payload, Concat({{0x62, 0x01, 19 | 0x40}, Slice(idr, 2916, 3000)}));
  EXPECT_FALSE(log.packets[1].marker);
  EXPECT_FALSE(log.packets[2].marker);
  EXPECT_TRUE(log.packets[3].marker);
}

enum class Kind { kSingle, kAggregate, kFragment };

// What one emitted packet should look like; payloadSize excludes the 12-byte RTP header.
struct Shape {
  Kind kind;
  size_t payloadSize;
  bool marker;
};

// One table row: the sizes of a frame's units, headers included, and the packets expected from
// them in order. The name becomes part of the test's name.
struct PacketizeCase {
  std::string name;
  int payloadType;
  std::vector<size_t> nalSizes;
  std::vector<Shape> expected;
};

// Reads the type from the first payload byte, so the payload must not be empty. For H.264, 0x7C &
// 0x1F = 28 is a fragment; for H.265, (0x60 >> 1) & 0x3F = 48 is an aggregate. Other types count
// as a complete unit.
Kind KindOf(int payloadType, const Bytes& payload) {
  const int type = payloadType == kPayloadH265 ? (payload[0] >> 1) & 0x3F : payload[0] & 0x1F;
  if (type == (payloadType == kPayloadH265 ? 48 : 24)) return Kind::kAggregate;
  if (type == (payloadType == kPayloadH265 ? 49 : 28)) return Kind::kFragment;
  return Kind::kSingle;
}

// Receiver side: rebuilds the NAL units from the packets.
std::vector<Bytes> Depacketize(int payloadType, const std::vector<RtpPacket>& packets) {
  const bool h265 = payloadType == kPayloadH265;
  const size_t header = h265 ? 2 : 1;
  std::vector<Bytes> nals;
  // Lives outside the loop because a fragmented unit is collected over several packets.
  Bytes fragment;
  for (const RtpPacket& packet : packets) {
    const Bytes& p = packet.payload;
    switch (KindOf(payloadType, p)) {
      case Kind::kSingle:
        nals.push_back(p);
        break;
      case Kind::kAggregate:
        // Each entry is a two-byte big-endian length followed by that many bytes, so the position
        // advances by 2 + size. The loop ends when no complete length field is left.
        for (size_t pos = header; pos + 2 <= p.size();) {
          const size_t size = (p[pos] << 8) | p[pos + 1];
          nals.push_back(Slice(p, pos + 2, pos + 2 + size));
          pos += 2 + size;
        }
        break;
      case Kind::kFragment: {
        const uint8_t fu = p[header];
        // A start bit replaces whatever was collected and rebuilds the NAL header that
        // fragmentation removed. H.264 joins the indicator's upper bits with the type: 0x7C and
        // 0x85 give 0x60 | 5 = 0x65. H.265 shifts the type back into place: 19 << 1 = 0x26, and
        // copies the second byte.
        if (fu & 0x80) {
          fragment = h265 ? Bytes{static_cast<uint8_t>((p[0] & 0x81) | ((fu & 0x3F) << 1)), p[1]}
                          : Bytes{static_cast<uint8_t>((p[0] & 0xE0) | (fu & 0x1F))};
        }
        fragment.insert(fragment.end(), p.begin() + header + 1, p.end());
        // The unit is complete only at the end bit; a fragment series without one yields no unit,
        // which the comparison with the input then reveals.
        if (fu & 0x40) nals.push_back(fragment);
        break;
      }
    }
  }
  return nals;
}

// GoogleTest finds this overload through the parameter's namespace and prints the case name on
// failure instead of a raw byte dump.
void PrintTo(const PacketizeCase& c, std::ostream* os) {
  *os << c.name;
}

class RtpPacketizeTable : public ::testing::TestWithParam<PacketizeCase> {};

// The shape checks alone would miss swapped or damaged bytes, so the final comparison rebuilds the
// units. Each unit's body is seeded with its index, which makes a change of order visible even
// between units of equal size.
TEST_P(RtpPacketizeTable, ShapesAndRoundTrip) {
  const PacketizeCase& c = GetParam();
  std::vector<Bytes> nals;
  for (size_t i = 0; i < c.nalSizes.size(); ++i) {
    const Bytes header = c.payloadType == kPayloadH265 ? Bytes{0x26, 0x01} : Bytes{0x65};
    nals.push_back(Nal(header, c.nalSizes[i], static_cast<uint8_t>(i)));
  }
  RtpPacketLog log;
  RtpPacketizer packetizer(c.payloadType, kSsrc, log.Output());
  const uint16_t first = packetizer.NextSequence();
  const Bytes frame = AnnexB(nals);
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);

  ASSERT_EQ(log.packets.size(), c.expected.size());
  ExpectSameStream(log.packets, c.payloadType, first);
  for (size_t i = 0; i < c.expected.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(KindOf(c.payloadType, log.packets[i].payload), c.expected[i].kind);
    EXPECT_EQ(log.packets[i].payload.size(), c.expected[i].payloadSize);
    EXPECT_EQ(log.packets[i].marker, c.expected[i].marker);
  }
  EXPECT_EQ(Depacketize(c.payloadType, log.packets), nals);
}

// Short names that keep the rows below readable.
constexpr Kind S = Kind::kSingle;
constexpr Kind A = Kind::kAggregate;
constexpr Kind F = Kind::kFragment;

// Sizes sit on either side of each limit. A buffered unit that ends up alone goes out as a single
// packet without aggregation bytes. For H.264, 1460 bytes still travel whole, while 1461 leave
// 1460 after the header, split 1458 + 2, giving payloads of 1460 and 4. H.265 spends three bytes
// per fragment: 1459 split 1457 + 2 gives 1460 and 5. GoogleTest requires the names returned at
// the end to be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtpPacketizeTable,
    ::testing::Values(
        PacketizeCase{"H264Lone500", 97, {500}, {{S, 500, true}}},
        PacketizeCase{"H264ThreeSmall", 97, {100, 200, 300}, {{A, 1 + 102 + 202 + 302, true}}},
        // Alone in the buffer: 1 + 2 + 1457 fits exactly, flushed as a single unit.
        PacketizeCase{"H264Lone1457", 97, {1457}, {{S, 1457, true}}},
        PacketizeCase{"H264Lone1458SentAlone", 97, {1458}, {{S, 1458, true}}},
        PacketizeCase{"H264Lone1460", 97, {1460}, {{S, 1460, true}}},
        PacketizeCase{"H264Lone1461Fragments", 97, {1461}, {{F, 1460, false}, {F, 4, true}}},
        PacketizeCase{"H264FullBufferThenSmall", 97, {1457, 10}, {{S, 1457, false}, {S, 10, true}}},
        PacketizeCase{"H264AloneNotLast", 97, {1458, 10}, {{S, 1458, false}, {S, 10, true}}},
        // 103 bytes held; 103 + 1 + 2 + 1354 = 1460 still fits.
        PacketizeCase{"H264AggregateFillsTo1459", 97, {100, 1354}, {{A, 1459, true}}},
        // 103 + 2 + 1355 = 1460 passes the first test, 103 + 1 + 2 + 1355 fails the second.
        PacketizeCase{"H264OneOverSendsAlone", 97, {100, 1355}, {{S, 100, false}, {S, 1355, true}}},
        // 103 + 2 + 1356 = 1461: flushed first, then the unit starts a new buffer.
        PacketizeCase{"H264OverflowStartsNewBuffer", 97, {100, 1356}, {{S, 100, false}, {S, 1356, true}}},
        PacketizeCase{
            "H264MixedOrder",
            97,
            {10, 20, 2000, 30},
            {{A, 1 + 12 + 22, false}, {F, 1460, false}, {F, 2 + 1999 - 1458, false}, {S, 30, true}}},
        PacketizeCase{
            "H264FragmentNotLast", 97, {2000, 10}, {{F, 1460, false}, {F, 543, false}, {S, 10, true}}},
        PacketizeCase{"H264StapAfterFragments",
                      97,
                      {3000, 5, 6},
                      {{F, 1460, false}, {F, 1460, false}, {F, 85, false}, {A, 1 + 7 + 8, true}}},
        PacketizeCase{"H265Lone500", 96, {500}, {{S, 500, true}}},
        PacketizeCase{"H265Lone1456", 96, {1456}, {{S, 1456, true}}},
        PacketizeCase{"H265Lone1457SentAlone", 96, {1457}, {{S, 1457, true}}},
        PacketizeCase{"H265Lone1461Fragments", 96, {1461}, {{F, 1460, false}, {F, 5, true}}},
        // 104 held; 104 + 2 + 2 + 1352 = 1460 still fits (the header size is counted again).
        PacketizeCase{"H265AggregateFillsTo1458", 96, {100, 1352}, {{A, 1458, true}}},
        PacketizeCase{"H265OneOverSendsAlone", 96, {100, 1353}, {{S, 100, false}, {S, 1353, true}}},
        PacketizeCase{"H265ThreeSmall", 96, {30, 40, 50}, {{A, 2 + 32 + 42 + 52, true}}}),
    [](const ::testing::TestParamInfo<PacketizeCase>& info) { return info.param.name; });

// The 00 01 in the leading garbage has just one zero, so it must not be taken for a start code.
// The extra zero of a four-byte start code must not end up in the unit before it either.
TEST(RtpVideoTest, AnnexBSplitting) {
  // Garbage before the first start code, both start-code lengths, an empty unit between two
  // start codes and a trailing start code.
  const Bytes frame = {0xAA, 0xBB, 0x00, 0x01, 0, 0, 1, 0x65, 1, 2,    3, 0, 0, 0, 1,
                       0x41, 4,    5,    0,    0, 1, 0, 0,    1, 0x41, 6, 0, 0, 0, 1};
  std::vector<Bytes> seen;
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadH264, kSsrc, log.Output());
  // The bytes are copied inside the callback, so the comparison doesn't depend on the pointer
  // afterwards.
  packetizer.SetNalObserver([&](const uint8_t* nal, size_t length) { seen.emplace_back(nal, nal + length); });
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);

  const std::vector<Bytes> expected = {{0x65, 1, 2, 3}, {0x41, 4, 5}, {0x41, 6}};
  EXPECT_EQ(seen, expected);
  // The three units take 1 + 6 + 5 + 4 = 16 bytes and share one aggregate.
  ASSERT_EQ(log.packets.size(), 1u);
  EXPECT_TRUE(log.packets[0].marker);
  EXPECT_EQ(Depacketize(kPayloadH264, log.packets), expected);
}

// At 1458 bytes the unit is over the 1457 that the buffer can hold, so it is sent directly and its
// marker has to be settled at that moment, not at a final flush.
TEST(RtpVideoTest, TrailingStartCodeDoesNotHideTheLastUnit) {
  // The unit sent alone is still the frame's last: the empty unit after it does not count.
  Bytes frame = AnnexB({Nal({0x65}, 1458, 1)});
  frame.insert(frame.end(), {0, 0, 0, 1});
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadH264, kSsrc, log.Output());
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);
  ASSERT_EQ(log.packets.size(), 1u);
  EXPECT_TRUE(log.packets[0].marker);
  EXPECT_EQ(log.packets[0].payload.size(), 1458u);
}

// Covers an empty frame, bytes without a start code, start codes with nothing after them and bare
// zeros. The sequence number must not move, as a receiver would read a gap as packet loss.
TEST(RtpVideoTest, FramesWithoutUnitsSendNothing) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadH265, kSsrc, log.Output());
  const uint16_t first = packetizer.NextSequence();
  const std::vector<Bytes> frames = {{}, {0x12, 0x34, 0x56}, {0, 0, 1}, {0, 0, 0, 1, 0, 0, 1}, {0, 0}};
  for (const Bytes& frame : frames) packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);
  // A null pointer is ignored even though the length says ten bytes.
  packetizer.PushFrame(nullptr, 10, kTimestamp);
  EXPECT_TRUE(log.packets.empty());
  EXPECT_EQ(packetizer.NextSequence(), first);
}

// The first unit is large enough to bypass the buffer, so its packet appears before the second
// unit is observed. Smaller units would be held back, and both observer calls would then precede
// the packet.
TEST(RtpVideoTest, ObserverSeesEachUnitBeforeItIsPacketized) {
  std::vector<std::string> events;
  RtpPacketizer packetizer(kPayloadH264, kSsrc, [&](const uint8_t*, size_t length) {
    events.push_back("packet " + std::to_string(length - RtpPacketizer::kHeaderSize));
  });
  packetizer.SetNalObserver(
      [&](const uint8_t*, size_t length) { events.push_back("nal " + std::to_string(length)); });
  const Bytes frame = AnnexB({Nal({0x65}, 1458, 1), Nal({0x41}, 10, 2)});
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);
  const std::vector<std::string> expected = {"nal 1458", "packet 1458", "nal 10", "packet 10"};
  EXPECT_EQ(events, expected);
}

// The 2000-byte unit becomes two fragments that share timestamp 1000, and the marker on the second
// closes the first frame. The next frame carries on at first + 2.
TEST(RtpVideoTest, SequenceContinuesAcrossFramesAndTimestampFollowsEachFrame) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadH264, kSsrc, log.Output());
  const uint16_t first = packetizer.NextSequence();
  const Bytes a = AnnexB({Nal({0x65}, 2000, 1)});
  const Bytes b = AnnexB({Nal({0x41}, 50, 2)});
  packetizer.PushFrame(a.data(), a.size(), 1000);
  packetizer.PushFrame(b.data(), b.size(), 4600);
  ASSERT_EQ(log.packets.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log.packets[i].sequence, static_cast<uint16_t>(first + i));
  EXPECT_EQ(log.packets[0].timestamp, 1000u);
  EXPECT_EQ(log.packets[1].timestamp, 1000u);
  EXPECT_EQ(log.packets[2].timestamp, 4600u);
  EXPECT_TRUE(log.packets[1].marker);
  EXPECT_TRUE(log.packets[2].marker);
}

// Reseeding with the same value replays the two draws: the constructor must take the first and
// Reset the second. Another rand call in between would shift them. The SSRC survives the reset.
TEST(RtpVideoTest, SequenceStartsFromTheSeededGeneratorAndResetDrawsAgain) {
  std::srand(12345);
  const uint16_t firstDraw = static_cast<uint16_t>(std::rand() & 0xFFFF);
  const uint16_t secondDraw = static_cast<uint16_t>(std::rand() & 0xFFFF);
  // With equal draws, the checks after Reset could not tell a new draw from the old start value.
  ASSERT_NE(firstDraw, secondDraw);
  std::srand(12345);
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadH264, kSsrc, log.Output());
  EXPECT_EQ(packetizer.NextSequence(), firstDraw);
  const Bytes frame = AnnexB({Nal({0x65}, 10, 1)});
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);
  packetizer.Reset();
  EXPECT_EQ(packetizer.NextSequence(), secondDraw);
  EXPECT_EQ(packetizer.Ssrc(), kSsrc);
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);
  ASSERT_EQ(log.packets.size(), 2u);
  EXPECT_EQ(log.packets[0].sequence, firstDraw);
  EXPECT_EQ(log.packets[1].sequence, secondDraw);
}

// Each tiny frame yields exactly one packet, so the counter visits each value and cannot step over
// 0xFFFF.
TEST(RtpVideoTest, SequenceWrapsAt16Bits) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadH264, kSsrc, log.Output());
  const Bytes frame = AnnexB({Nal({0x41}, 10, 1)});
  // Walk up to the wrap; at most 65536 tiny frames.
  while (packetizer.NextSequence() != 0xFFFF) packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);
  // Drops the packets logged on the way, so that index 0 is the one numbered 0xFFFF.
  log.packets.clear();
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);
  packetizer.PushFrame(frame.data(), frame.size(), kTimestamp);
  ASSERT_EQ(log.packets.size(), 2u);
  EXPECT_EQ(log.packets[0].sequence, 0xFFFF);
  EXPECT_EQ(log.packets[1].sequence, 0);
}

}  // namespace
}  // namespace orbelle
