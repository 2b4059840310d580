/*
 * Drives a FrameNode through the gathering of one frame whose pieces arrive out of order, twice,
 * across the 16-bit sequence wrap, or with one missing that XOR parity must restore. MakeFrame
 * cuts a known byte pattern into units, the first unit opens the node, Insert adds the rest, and
 * CopyOut's result is compared with the pattern plus three zero bytes. The last test sends built
 * packets through ParsePacket instead, because it compares a rebuilt header as well as the
 * payload. Units only point at their payload, so the Frame or packet vector that owns the bytes
 * has to outlive the node's use of them.
 */
#include "receiver/FrameNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "player_log_capture.h"
#include "receiver/PacketParser.h"
#include "receiver_fixture.h"

namespace {

constexpr uint32_t kTime = 0x05060708;
constexpr uint32_t kDate = 0x00750123;
constexpr int kPiece = 1042;

// A frame cut into pieces like the sender does, with its XOR parity piece; units point into
// buffers owned here (the parity repair writes into its buffer).
struct Frame {
  // Units hold raw pointers into these vectors. Moving a Frame keeps the pointers valid because
  // the heap blocks move with it, but the units of a copied Frame would still point into the
  // original's buffers.
  std::vector<std::vector<uint8_t>> buffers;  // one per piece, then the parity payload
  std::vector<uint8_t> bytes;
  std::vector<MediaUnit> pieces;
  MediaUnit parity;
};

Frame MakeFrame(int length, uint32_t firstSequence, uint8_t seed) {
  Frame f;
  f.bytes.resize(static_cast<size_t>(length));
  // Without the i >> 8 term the pattern would repeat every 256 bytes, and data copied from an
  // offset wrong by a multiple of 256 would go unnoticed.
  for (int i = 0; i < length; ++i)
    f.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  // Rounds up: 3426 bytes give four pieces, three of 1042 bytes and a last one of 300.
  const int count = (length + kPiece - 1) / kPiece;
  f.buffers.resize(static_cast<size_t>(count) + 1);
  std::vector<uint8_t> parity(kPiece, 0);
  int lastLength = 0;
  for (int i = 0; i < count; ++i) {
    const int n = std::min(kPiece, length - i * kPiece);
    auto& buf = f.buffers[static_cast<size_t>(i)];
    buf.assign(f.bytes.begin() + i * kPiece, f.bytes.begin() + i * kPiece + n);
    // A short last piece touches only its first n parity bytes, which amounts to padding it with
    // zeros to 1042.
    for (int b = 0; b < n; ++b) parity[static_cast<size_t>(b)] ^= buf[static_cast<size_t>(b)];
    MediaUnit u;
    u.length = n;
    u.payload = buf.data();
    // Sequence numbers are 16 bits wide: with a first number of 65534 the third piece would be
    // 65536 and becomes 0.
    u.sequence = (firstSequence + static_cast<uint32_t>(i)) & 0xFFFF;
    u.timeWord = kTime;
    u.dateWord = kDate;
    u.first = i == 0;
    // The i != 0 test keeps a single-piece frame from being marked last as well as first; the
    // tests here cut frames of two pieces or more.
    u.last = i != 0 && i == count - 1;
    f.pieces.push_back(u);
    lastLength = n;
  }
  f.buffers.back() = parity;
  f.parity.length = kPiece;
  f.parity.payload = f.buffers.back().data();
  f.parity.sequence = (firstSequence + static_cast<uint32_t>(count)) & 0xFFFF;
  f.parity.timeWord = kTime;
  f.parity.parity = 1;
  f.parity.parityCount = static_cast<uint32_t>(count);
  // Without this a rebuilt last piece would keep its zero padding. For a 3426-byte frame it is
  // 1042 - 300 = 742, and it is 0 when the last piece is full.
  f.parity.tailShortening = static_cast<uint32_t>(kPiece - lastLength);
  return f;
}

std::vector<uint8_t> CopyOut(const FrameNode& node) {
  // Room for the frame, its three trailer bytes and one guard byte: a 5-byte frame gets 9 bytes,
  // the ninth must stay 0xEE, and 8 are returned. The 0xEE fill also means that zeros in the
  // trailer can only have been written by the node.
  std::vector<uint8_t> out(static_cast<size_t>(node.TotalLength()) + 4, 0xEE);
  node.CopyOut(out.data());
  EXPECT_EQ(out.back(), 0xEE) << "wrote past total length + 3";
  out.pop_back();
  return out;
}

std::vector<uint8_t> WithTrailer(std::vector<uint8_t> bytes) {
  bytes.insert(bytes.end(), 3, 0);
  return bytes;
}

// Feeds the units in the given order; returns the node. Every insert before the last must
// leave the frame incomplete.
std::unique_ptr<FrameNode> Assemble(const std::vector<MediaUnit>& order) {
  // The order must not be empty. The unit that opens the node may be a middle piece or even the
  // parity, and whether the frame is complete after the last insert is left to the caller to
  // check.
  auto node = std::make_unique<FrameNode>(order[0]);
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_FALSE(node->IsComplete()) << "complete before unit " << i;
    EXPECT_EQ(node->Insert(order[i]), 0);
  }
  return node;
}

TEST(FrameNodeTest, AWholeFrameUnitIsCompleteAtOnce) {
  std::vector<uint8_t> payload{1, 2, 3, 4, 5};
  MediaUnit u;
  u.length = 5;
  u.payload = payload.data();
  u.sequence = 812;
  u.timeWord = kTime;
  u.dateWord = kDate;
  u.first = u.last = 1;
  u.marker = 1;
  FrameNode node(u);
  EXPECT_TRUE(node.IsComplete());
  EXPECT_TRUE(node.MarkerSeen());
  EXPECT_EQ(node.TotalLength(), 5);
  EXPECT_EQ(node.LowestSequence(), 812);
  EXPECT_EQ(node.TimeWord(), kTime);
  EXPECT_EQ(node.DateWord(), kDate);
  // The time word doubles as the node's hash value and lookup key.
  EXPECT_EQ(node.fHashValue, kTime);
  EXPECT_TRUE(node.KeyEquals(kTime));
  EXPECT_EQ(CopyOut(node), WithTrailer(payload));
}

TEST(FrameNodeTest, PiecesAssembleInAnyArrivalOrderAcrossTheSequenceWrap) {
  // Pieces 65534, 65535, 0, 1 (orders are indices into the piece list).
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3}, {2, 3, 0, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 0, 2, 1},
  };
  // 65534 puts the wrap in the middle of the frame, 65533 puts it before the last piece, and 100
  // has none. With 65534, orders that begin with index 2 or 3 open the node at sequence 0 or 1,
  // yet the lowest sequence must come out as 65534.
  for (uint32_t first : {65534u, 65533u, 100u}) {
    const Frame f = MakeFrame(3 * kPiece + 500, first, 3);
    for (const auto& order : orders) {
      SCOPED_TRACE("first " + std::to_string(first) + " order " + std::to_string(order[0]) +
                   std::to_string(order[1]) + std::to_string(order[2]) + std::to_string(order[3]));
      std::vector<MediaUnit> units;
      for (int i : order) units.push_back(f.pieces[static_cast<size_t>(i)]);
      auto node = Assemble(units);
      EXPECT_TRUE(node->IsComplete());
      EXPECT_EQ(node->TotalLength(), 3 * kPiece + 500);
      EXPECT_EQ(static_cast<uint32_t>(node->LowestSequence()), first);
      EXPECT_EQ(CopyOut(*node), WithTrailer(f.bytes));
    }
  }
}

TEST(FrameNodeTest, ADuplicatePieceIsDroppedAndLoggedOnce) {
  PlayerLogCapture log;
  const Frame f = MakeFrame(3 * kPiece, 65535, 1);  // 65535, 0, 1
  FrameNode node(f.pieces[0]);
  ASSERT_EQ(node.Insert(f.pieces[1]), 0);
  // The piece after 65535 is expected in the log as 0, its 16-bit number, whereas the recovery
  // line tested further down uses the unwrapped number.
  EXPECT_EQ(node.Insert(f.pieces[1]), -1);
  EXPECT_EQ(node.Insert(f.pieces[0]), -1);
  EXPECT_EQ(log.LevelOf("duplicate packet = 0"), 3);
  EXPECT_EQ(log.Count("duplicate packet = 0"), 1);
  EXPECT_EQ(log.Count("duplicate packet = 65535"), 1);
  // Refused units must leave the state alone; counting both duplicates would give four pieces
  // here.
  EXPECT_EQ(node.Pieces().size(), 2u);
  EXPECT_EQ(node.TotalLength(), 2 * kPiece);
  EXPECT_FALSE(node.IsComplete());
  ASSERT_EQ(node.Insert(f.pieces[2]), 0);
  EXPECT_TRUE(node.IsComplete());
  EXPECT_EQ(CopyOut(node), WithTrailer(f.bytes));
}

TEST(FrameNodeTest, CompleteOnlyWithFirstLastAndNoGap) {
  const Frame f = MakeFrame(4 * kPiece, 10, 2);
  FrameNode node(f.pieces[0]);
  ASSERT_EQ(node.Insert(f.pieces[3]), 0);
  // The node now holds 10, 13 and 11, so having both ends is not enough to be complete.
  ASSERT_EQ(node.Insert(f.pieces[1]), 0);
  EXPECT_TRUE(node.GotFirst());
  EXPECT_TRUE(node.GotLast());
  EXPECT_FALSE(node.IsComplete());  // 12 is missing
  ASSERT_EQ(node.Insert(f.pieces[2]), 0);
  EXPECT_TRUE(node.IsComplete());
}

TEST(FrameNodeTest, FlagsThreeCountsAsAFirstPieceOnly) {
  std::vector<uint8_t> payload(20, 1);
  MediaUnit u;
  u.length = 20;
  u.payload = payload.data();
  u.sequence = 5;
  u.first = 1;  // what the parser makes of flags 3
  FrameNode node(u);
  EXPECT_TRUE(node.GotFirst());
  EXPECT_FALSE(node.GotLast());
  EXPECT_FALSE(node.IsComplete());
}

TEST(FrameNodeTest, ParityRebuildsOneLostPiece) {
  struct Case {
    const char* name;
    int length;
    uint32_t first;
    int lost;          // piece index
    bool parityFirst;  // parity arrives before the data pieces
  };
  // The lengths vary the tail: 3426 bytes leave a last piece of 300, 3127 leave one of a single
  // byte, and 2084 leave a full one with nothing to shorten. Where the first or last piece is
  // lost, the repair must also restore the position flag that went with it.
  const Case cases[] = {
      {"third of four", 3 * kPiece + 300, 500, 2, false},
      {"third of four, parity first", 3 * kPiece + 300, 500, 2, true},
      {"last of four, tail shortened", 3 * kPiece + 300, 500, 3, false},
      {"last of four, parity first", 3 * kPiece + 300, 500, 3, true},
      {"first of four", 3 * kPiece + 300, 500, 0, false},
      {"middle across the wrap", 3 * kPiece + 1, 65534, 1, false},
      {"last of two, full length", 2 * kPiece, 7, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerLogCapture log;
    // Built afresh for each case because the repair overwrites the parity buffer, which could not
    // serve a second repair.
    Frame f = MakeFrame(c.length, c.first, 9);
    std::vector<MediaUnit> order;
    if (c.parityFirst) order.push_back(f.parity);
    for (size_t i = 0; i < f.pieces.size(); ++i)
      if (static_cast<int>(i) != c.lost) order.push_back(f.pieces[i]);
    if (!c.parityFirst) order.push_back(f.parity);
    // With the parity last, the repair has to happen on its arrival; with the parity first, on the
    // arrival of the last surviving piece. Assemble checks that the frame is not complete any
    // earlier.
    auto node = Assemble(order);
    ASSERT_TRUE(node->IsComplete());
    EXPECT_TRUE(node->GotFirst());
    EXPECT_TRUE(node->GotLast());
    EXPECT_EQ(node->TotalLength(), c.length);
    EXPECT_EQ(CopyOut(*node), WithTrailer(f.bytes));
    const MediaUnit& lost = f.pieces[static_cast<size_t>(c.lost)];
    int32_t expectedSequence = static_cast<int32_t>(lost.sequence);
    // In a frame that starts at 65534, a lost sequence 0 would be looked up as 65536, while the
    // lost 65535 of the wrap case is already above the lowest and stays as it is.
    if (expectedSequence < node->LowestSequence()) expectedSequence += 65536;  // unwrapped
    const std::string line = "Recovery Packet Sequence = " + std::to_string(expectedSequence) +
                             ", timestamp = " + std::to_string(kTime) +
                             ", Len = " + std::to_string(lost.length);
    EXPECT_EQ(log.LevelOf(line), 0) << line;
  }
}

TEST(FrameNodeTest, ParityCannotRepairTwoLostPieces) {
  Frame f = MakeFrame(4 * kPiece, 40, 4);
  FrameNode node(f.pieces[0]);
  ASSERT_EQ(node.Insert(f.pieces[3]), 0);
  // The parity is accepted although 41 and 42 are both missing. It is held for later and does not
  // count among the pieces.
  ASSERT_EQ(node.Insert(f.parity), 0);
  EXPECT_TRUE(node.HasParity());
  EXPECT_FALSE(node.IsComplete());
  EXPECT_EQ(node.Pieces().size(), 2u);
  // The third piece makes the count right: the fourth is rebuilt.
  ASSERT_EQ(node.Insert(f.pieces[1]), 0);
  EXPECT_TRUE(node.IsComplete());
  EXPECT_EQ(CopyOut(node), WithTrailer(f.bytes));
}

TEST(FrameNodeTest, MarkerFromAnyUnitAndSourcesAreKept) {
  Frame f = MakeFrame(2 * kPiece, 1, 1);
  // Only the second piece carries the marker, so the node has to pick it up in Insert and not just
  // in its constructor.
  f.pieces[1].marker = 1;
  FrameNode node(f.pieces[0]);
  EXPECT_FALSE(node.MarkerSeen());
  ASSERT_EQ(node.Insert(f.pieces[1]), 0);
  EXPECT_TRUE(node.MarkerSeen());
  // Opaque handles: the node only stores them.
  int a = 0, b = 0;
  node.AttachSource(reinterpret_cast<MediaBuffer*>(&a));
  node.AttachSource(reinterpret_cast<MediaBuffer*>(&b));
  ASSERT_EQ(node.Sources().size(), 2u);
  EXPECT_EQ(node.Sources()[1], reinterpret_cast<MediaBuffer*>(&b));
}

// Parses the packets (kept by the caller: units point into them) into one frame node.
std::unique_ptr<FrameNode> AssemblePackets(std::vector<rxtest::Bytes>* packets) {
  // The packets come in by non-const pointer because a parity repair writes into the parity
  // packet's payload. A caller that needs the original bytes afterwards must pass a copy.
  std::vector<MediaUnit> units;
  for (rxtest::Bytes& p : *packets)
    EXPECT_EQ(ParsePacket(p.data(), static_cast<int>(p.size()), &units, nullptr), 0);
  auto node = std::make_unique<FrameNode>(units[0]);
  for (size_t i = 1; i < units.size(); ++i) EXPECT_EQ(node->Insert(units[i]), 0);
  return node;
}

// The RS-FEC stage takes a piece rebuilt from XOR parity as one of its group's packets, so it
// must be the packet that was lost, byte for byte: another piece's header with the lost one's
// sequence, length and position flags.
TEST(FrameNodeTest, ARebuiltPieceComesBackAsThePacketThatWasLost) {
  const rxtest::Bytes frame = rxtest::Payload(3 * kPiece + 300, 9);
  std::vector<rxtest::Bytes> pieces;
  for (size_t at = 0; at < frame.size(); at += kPiece)
    pieces.emplace_back(frame.begin() + static_cast<long>(at),
                        frame.begin() + static_cast<long>(std::min(frame.size(), at + kPiece)));
  const uint32_t first = 65534;  // the pieces cross the sequence wrap
  std::vector<rxtest::Bytes> packets;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Position flags are 1 for the first piece, 2 for the last and 0 between, so the four pieces
    // here get 1, 0, 0, 2.
    const int flags = i == 0 ? 1 : (i + 1 == pieces.size() ? 2 : 0);
    packets.push_back(rxtest::Piece(first + static_cast<uint32_t>(i), kTime, flags, pieces[i].data(),
                                    pieces[i].size(), /*marker=*/true, kDate));
  }
  const rxtest::Bytes parity = rxtest::XorParity(first + 4, kTime, pieces);
  // Shared by all rounds: the last one rebuilds the 300-byte piece after longer ones, so bytes
  // left over from an earlier packet would fail the comparison.
  std::vector<uint8_t> rebuilt;
  for (size_t lost = 0; lost < packets.size(); ++lost) {
    SCOPED_TRACE("lost piece " + std::to_string(lost));
    std::vector<rxtest::Bytes> arrived = packets;
    arrived.erase(arrived.begin() + static_cast<long>(lost));
    arrived.push_back(parity);
    const auto node = AssemblePackets(&arrived);
    ASSERT_TRUE(node->RepairedFromParity());
    ASSERT_TRUE(node->RebuiltPiecePacket(&rebuilt));
    EXPECT_EQ(rebuilt, packets[lost]);
  }

  // Pieces whose headers differ beyond sequence, length and flags do not tell the lost one's.
  std::vector<rxtest::Bytes> differing = {packets[0], packets[1], packets[2], parity};
  // The fourth piece is the lost one. The changed byte stops neither the parsing nor the payload
  // repair, but the surviving headers now disagree, so the node must refuse to build a packet
  // instead of choosing one of them.
  differing[1][12] = 0x5A;
  const auto mixed = AssemblePackets(&differing);
  ASSERT_TRUE(mixed->RepairedFromParity());
  EXPECT_FALSE(mixed->RebuiltPiecePacket(&rebuilt));

  // Without a piece that came in a piece packet there is no header to take.
  Frame f = MakeFrame(2 * kPiece, 7, 2);
  // These units were made by hand and have no packet around their payload, so the bytes of
  // sequence 8 are rebuilt but its packet is not.
  FrameNode node(f.pieces[0]);
  ASSERT_EQ(node.Insert(f.parity), 0);
  ASSERT_TRUE(node.RepairedFromParity());
  EXPECT_FALSE(node.RebuiltPiecePacket(&rebuilt));
}

}  // namespace
