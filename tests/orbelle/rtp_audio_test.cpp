// AAC, AMR and G.711 A-law packetization, and what Reset drops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orbelle/gateway/RtpPacketizer.h"
#include "orbelle/rtp_packet_log.h"

namespace orbelle {
namespace {

using test::Body;
using test::RtpPacketLog;
using Bytes = std::vector<uint8_t>;

// Feeds synthetic frames to an RtpPacketizer and checks the packets that its output callback
// leaves in an RtpPacketLog. AAC and AMR frames are held until a later push releases them, so
// those tests push one frame more than they expect to see sent; A-law frames, and AAC frames too
// big for one packet, leave during the push itself. Two parameterized suites walk through the size
// limits, and the last tests cover Reset, a packetizer without a stream and one without an output.
// Sequence numbers start from a random draw, so tests read NextSequence before pushing and compare
// against that.
constexpr uint32_t kSsrc = 0x00C0FFEE;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Half-open range: begin is included, end is not. Nothing is bounds-checked, so end must not
// exceed v.size().
Bytes Slice(const Bytes& v, size_t begin, size_t end) {
  return Bytes(v.begin() + begin, v.begin() + end);
}

TEST(RtpAacTest, FrameIsHeldUntilTheNextOneArrives) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadAac, kSsrc, log.Output());
  // Reading the number does not use it up: the first packet sent must still carry it.
  const uint16_t first = packetizer.NextSequence();
  const Bytes a = Body(100, 1);
  const Bytes b = Body(1456, 2);
  packetizer.PushFrame(a.data(), a.size(), 1000);
  EXPECT_TRUE(log.packets.empty());
  packetizer.PushFrame(b.data(), b.size(), 2024);
  ASSERT_EQ(log.packets.size(), 1u);
  EXPECT_EQ(log.packets[0].payloadType, 98);
  EXPECT_TRUE(log.packets[0].marker);
  EXPECT_EQ(log.packets[0].timestamp, 1000u);  // the held frame's own time
  EXPECT_EQ(log.packets[0].sequence, first);
  EXPECT_EQ(log.packets[0].ssrc, kSsrc);
  // AU-headers length 16 bits, then 100 << 3 = 0x0320.
  EXPECT_EQ(log.packets[0].payload, Concat({{0x00, 0x10, 0x03, 0x20}, a}));

  // This push only serves to release b; a is now held again and never sent.
  packetizer.PushFrame(a.data(), a.size(), 3048);
  ASSERT_EQ(log.packets.size(), 2u);
  EXPECT_EQ(log.packets[1].timestamp, 2024u);
  EXPECT_EQ(log.packets[1].payload.size(), 1460u);  // the largest held frame fills one packet
  EXPECT_EQ(Slice(log.packets[1].payload, 0, 4), (Bytes{0x00, 0x10, 0x2D, 0x80}));  // 1456 << 3
  // first + 1 is computed as int, so without the cast a first of 65535 would give 65536 instead of
  // wrapping to 0.
  EXPECT_EQ(log.packets[1].sequence, static_cast<uint16_t>(first + 1));
}

TEST(RtpAacTest, LargeFrameGoesOutAtOnceInPiecesAfterTheHeldOne) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadAac, kSsrc, log.Output());
  const Bytes held = Body(50, 1);
  const Bytes big = Body(3000, 2);
  packetizer.PushFrame(held.data(), held.size(), 100);
  // Four packets result: the held frame, then 3000 bytes as 1456 + 1456 + 88.
  packetizer.PushFrame(big.data(), big.size(), 200);
  ASSERT_EQ(log.packets.size(), 4u);
  EXPECT_EQ(log.packets[0].payload, Concat({{0x00, 0x10, 0x01, 0x90}, held}));  // 50 << 3
  EXPECT_EQ(log.packets[0].timestamp, 100u);
  EXPECT_TRUE(log.packets[0].marker);
  // Every piece names the whole unit: 3000 << 3 = 24000 = 0x5DC0.
  const Bytes prefix = {0x00, 0x10, 0x5D, 0xC0};
  EXPECT_EQ(log.packets[1].payload, Concat({prefix, Slice(big, 0, 1456)}));
  EXPECT_EQ(log.packets[2].payload, Concat({prefix, Slice(big, 1456, 2912)}));
  EXPECT_EQ(log.packets[3].payload, Concat({prefix, Slice(big, 2912, 3000)}));
  EXPECT_FALSE(log.packets[1].marker);
  EXPECT_FALSE(log.packets[2].marker);
  EXPECT_TRUE(log.packets[3].marker);
  // The pieces belong to one access unit, so they share its time, and only the last one has the
  // marker.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(log.packets[i].timestamp, 200u);

  // Nothing is held after a large frame.
  packetizer.PushFrame(held.data(), held.size(), 300);
  // The count stays at 4 because this small frame is now held; a leftover of the large one would
  // have been released by the push.
  EXPECT_EQ(log.packets.size(), 4u);
}

// Piece sizes include the four AU-header bytes, so 1457 bytes become 1460 (1456 + 4) and 5 (1 +
// 4). An empty list means the frame is dropped.
struct AacSizeCase {
  size_t size;
  std::vector<size_t> pieces;  // payload sizes sent at once (the frame is not held)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const AacSizeCase& c, std::ostream* os) {
  *os << c.size << " bytes";
}

class RtpAacSizes : public ::testing::TestWithParam<AacSizeCase> {};

TEST_P(RtpAacSizes, SplitOrDrop) {
  const AacSizeCase& c = GetParam();
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadAac, kSsrc, log.Output());
  const Bytes frame = Body(c.size, 7);
  packetizer.PushFrame(frame.data(), frame.size(), 10);
  // Must be an ASSERT, since the loop below indexes log.packets by the expected count.
  ASSERT_EQ(log.packets.size(), c.pieces.size());
  Bytes joined;
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    const Bytes& p = log.packets[i].payload;
    EXPECT_EQ(p.size(), c.pieces[i]);
    EXPECT_EQ(log.packets[i].marker, i + 1 == c.pieces.size());
    // The size sits in the upper 13 bits of the AU header: 1457 is stored as 0x2D88, and shifting
    // right by 3 gives 1457 back. Each piece carries the full frame size, not its own.
    EXPECT_EQ((p[2] << 8 | p[3]) >> 3, static_cast<int>(c.size));
    joined.insert(joined.end(), p.begin() + 4, p.end());
  }
  // A dropped frame leaves joined empty, which could not equal the frame.
  if (!c.pieces.empty()) {
    EXPECT_EQ(joined, frame);
  }
}

// 1457 is the smallest size that splits and 2912 fills two packets exactly. 8191, the largest
// 13-bit value, is 5 * 1456 + 911, so the last payload is 915.
INSTANTIATE_TEST_SUITE_P(Cases, RtpAacSizes,
                         ::testing::Values(AacSizeCase{1457, {1460, 5}}, AacSizeCase{2912, {1460, 1460}},
                                           AacSizeCase{8191, {1460, 1460, 1460, 1460, 1460, 915}},
                                           // 13 bits cannot describe 8192 bytes.
                                           AacSizeCase{8192, {}}, AacSizeCase{20000, {}}));

TEST(RtpAacTest, HeldFrameIsSentBeforeAnUndescribableOne) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadAac, kSsrc, log.Output());
  const Bytes held = Body(10, 1);
  const Bytes huge = Body(9000, 2);
  packetizer.PushFrame(held.data(), held.size(), 1);
  // The huge frame is dropped, yet its arrival still releases the held one.
  packetizer.PushFrame(huge.data(), huge.size(), 2);
  ASSERT_EQ(log.packets.size(), 1u);
  EXPECT_EQ(log.packets[0].payload, Concat({{0x00, 0x10, 0x00, 0x50}, held}));
}

TEST(RtpAmrTest, HeldFrameGetsCmrAndTableOfContents) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadAmr, kSsrc, log.Output());
  // Frame header 0xBF: F bit and padding bits set, FT 7, Q 1; the entry keeps only FT and Q.
  const Bytes first = Concat({{0xBF}, Body(31, 1)});
  const Bytes second = Concat({{0x3C}, Body(31, 2)});
  const Bytes empty;
  packetizer.PushFrame(first.data(), first.size(), 160);
  packetizer.PushFrame(empty.data(), empty.size(), 240);  // ignored: nothing sent, nothing replaced
  EXPECT_TRUE(log.packets.empty());
  packetizer.PushFrame(second.data(), second.size(), 320);
  ASSERT_EQ(log.packets.size(), 1u);
  EXPECT_EQ(log.packets[0].payloadType, 99);
  EXPECT_TRUE(log.packets[0].marker);
  EXPECT_EQ(log.packets[0].timestamp, 160u);
  // 0xF0 is the CMR byte, with 15 (no mode request) in its upper four bits. The entry is 0xBF &
  // 0x7C = 0x3C, and the speech bytes follow without the original frame header.
  EXPECT_EQ(log.packets[0].payload, Concat({{0xF0, 0x3C}, Slice(first, 1, 32)}));
  packetizer.PushFrame(first.data(), first.size(), 480);
  ASSERT_EQ(log.packets.size(), 2u);
  EXPECT_EQ(log.packets[1].timestamp, 320u);
  EXPECT_EQ(log.packets[1].payload, Concat({{0xF0, 0x3C}, Slice(second, 1, 32)}));
  EXPECT_EQ(log.packets[1].sequence, static_cast<uint16_t>(log.packets[0].sequence + 1));
}

TEST(RtpAmrTest, HeaderOnlyFrameGivesTwoBytePayload) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadAmr, kSsrc, log.Output());
  const Bytes noData = {0x7C};  // FT 15: no data
  packetizer.PushFrame(noData.data(), noData.size(), 0);
  packetizer.PushFrame(noData.data(), noData.size(), 160);
  ASSERT_EQ(log.packets.size(), 1u);
  EXPECT_EQ(log.packets[0].payload, (Bytes{0xF0, 0x7C}));
}

// A-law payloads are bare samples with no header, so the piece sizes add up to the frame size.
struct AlawCase {
  size_t size;
  std::vector<size_t> pieces;
};

void PrintTo(const AlawCase& c, std::ostream* os) {
  *os << c.size << " bytes";
}

class RtpAlawSizes : public ::testing::TestWithParam<AlawCase> {};

TEST_P(RtpAlawSizes, SentAtOnceWithoutLosingSamples) {
  const AlawCase& c = GetParam();
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadAlaw, kSsrc, log.Output());
  const uint16_t first = packetizer.NextSequence();
  const Bytes frame = Body(c.size, 3);
  // Only 256 below the wrap: for 3000 bytes the second piece, at offset 1460, gets 1204 and the
  // third, at 2920, gets 2664. One byte is one sample, so byte offsets are also time offsets.
  const uint32_t timestamp = 0xFFFFFF00u;  // the per-piece offset wraps like any RTP time
  packetizer.PushFrame(frame.data(), frame.size(), timestamp);
  ASSERT_EQ(log.packets.size(), c.pieces.size());
  size_t offset = 0;
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_EQ(log.packets[i].payloadType, 8);
    EXPECT_FALSE(log.packets[i].marker);
    EXPECT_EQ(log.packets[i].sequence, static_cast<uint16_t>(first + i));
    EXPECT_EQ(log.packets[i].timestamp, static_cast<uint32_t>(timestamp + offset));
    EXPECT_EQ(log.packets[i].payload, Slice(frame, offset, offset + c.pieces[i]));
    offset += c.pieces[i];
  }
}

// The limit for sending whole (1524) is larger than the piece size used once a frame is split
// (1460), hence 1525 gives 1460 + 65.
INSTANTIATE_TEST_SUITE_P(Cases, RtpAlawSizes,
                         ::testing::Values(AlawCase{160, {160}}, AlawCase{1524, {1524}},
                                           AlawCase{1525, {1460, 65}}, AlawCase{3000, {1460, 1460, 80}},
                                           AlawCase{0, {}}));

TEST(RtpAudioTest, ResetDropsTheHeldFrameAndRedrawsTheSequence) {
  for (int payloadType : {static_cast<int>(kPayloadAac), static_cast<int>(kPayloadAmr)}) {
    SCOPED_TRACE(payloadType);
    std::srand(99);
    const uint16_t firstDraw = static_cast<uint16_t>(std::rand() & 0xFFFF);
    const uint16_t secondDraw = static_cast<uint16_t>(std::rand() & 0xFFFF);
    // Seeding again replays the same two values: the constructor must take the first and Reset the
    // second. Another rand call in between would break the comparison.
    std::srand(99);
    RtpPacketLog log;
    RtpPacketizer packetizer(payloadType, kSsrc, log.Output());
    EXPECT_EQ(packetizer.NextSequence(), firstDraw);
    const Bytes a = Body(20, 1);
    const Bytes b = Body(30, 2);
    const Bytes c = Body(40, 3);
    packetizer.PushFrame(a.data(), a.size(), 1);
    packetizer.Reset();
    EXPECT_EQ(packetizer.NextSequence(), secondDraw);
    packetizer.PushFrame(b.data(), b.size(), 2);
    EXPECT_TRUE(log.packets.empty());  // a was dropped, b is held
    packetizer.PushFrame(c.data(), c.size(), 3);
    ASSERT_EQ(log.packets.size(), 1u);
    EXPECT_EQ(log.packets[0].timestamp, 2u);
    EXPECT_EQ(log.packets[0].sequence, secondDraw);
    // AAC adds 4 header bytes to the 30; AMR replaces the one-byte frame header with two bytes,
    // giving 31.
    EXPECT_EQ(log.packets[0].payload.size(), payloadType == kPayloadAac ? 4 + 30u : 1 + 30u);
  }
}

TEST(RtpAudioTest, NoStreamConfiguredSendsNothing) {
  RtpPacketLog log;
  RtpPacketizer packetizer(kPayloadNone, kSsrc, log.Output());
  const Bytes frame = Body(100, 1);
  packetizer.PushFrame(frame.data(), frame.size(), 1);
  // The second push matters: after one push, a merely held frame would look the same as an ignored
  // one.
  packetizer.PushFrame(frame.data(), frame.size(), 2);
  EXPECT_TRUE(log.packets.empty());
}

TEST(RtpAudioTest, MissingOutputIsHarmless) {
  RtpPacketizer packetizer(kPayloadAlaw, kSsrc, nullptr);
  const Bytes frame = Body(100, 1);
  const uint16_t first = packetizer.NextSequence();
  packetizer.PushFrame(frame.data(), frame.size(), 1);
  // The sequence advances by the one packet that 100 bytes make, even though there is no output to
  // receive it.
  EXPECT_EQ(packetizer.NextSequence(), static_cast<uint16_t>(first + 1));
}

}  // namespace
}  // namespace orbelle
