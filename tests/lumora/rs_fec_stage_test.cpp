/*
 * Checks that lost packets are rebuilt byte for byte from groups of ten data and five parity
 * packets. A slow encoder, written from the arithmetic alone, makes the parity, so that a mistake
 * in the stage's own tables or kernels cannot cancel itself out. Packets go into the stage by
 * group and index; the tenth distinct one triggers a decode if data is missing, and rebuilt
 * packets come out through a recording sink in ascending index order. Further cases cover
 * refusals, the reuse of fifty group slots, damaged lengths and the path through the packet
 * parser.
 */
#include "receiver/RsFecStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "player_log_capture.h"
#include "receiver/IntakeCodes.h"
#include "receiver/PacketParser.h"

namespace {

// --- An encoder of our own, from the encoder rule alone: no engine table is used. ---

uint8_t SlowMul(uint8_t a, uint8_t b) {
  // Shift-and-add multiplication with XOR as the addition. Whenever x grows past eight bits it is
  // reduced at once, so it stays a byte: 0x80 times 2 becomes 0x100, and XOR with 0x11D leaves
  // 0x1D.
  unsigned x = a, y = b, r = 0;
  while (y) {
    if (y & 1) r ^= x;
    y >>= 1;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;  // 1 + x^2 + x^3 + x^4 + x^8
  }
  return static_cast<uint8_t>(r);
}

uint8_t SlowPow(int e) {
  // The powers of 2 repeat after 255 in this field, so the exponent can be reduced first. It must
  // not be negative. For example, exponent 8 gives 0x1D.
  e %= 255;
  uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = SlowMul(r, 2);
  return r;
}

constexpr int kSymbol = 1056;
using Packet = std::vector<uint8_t>;

// parity_q = sum over i of alpha^(i*q) * data_i, packets padded with 0xFF to the symbol size.
Packet EncodeParity(const std::vector<Packet>& data, int q) {
  Packet out(kSymbol, 0);
  for (size_t i = 0; i < data.size(); ++i) {
    // Packet 0 gets coefficient 1 in every parity row; packet 3 in row 10 gets alpha^30. The
    // product i * q is at most 9 * 14 = 126 here.
    const uint8_t c = SlowPow(static_cast<int>(i) * q);
    for (int b = 0; b < kSymbol; ++b) {
      // The padding takes part in the sum, so encoder and decoder must agree on 0xFF, or the
      // parity of short packets would not match.
      const uint8_t d = b < static_cast<int>(data[i].size()) ? data[i][static_cast<size_t>(b)] : 0xFF;
      out[static_cast<size_t>(b)] ^= SlowMul(c, d);
    }
  }
  return out;
}

// A media packet of the given total length whose offset 8 carries that length.
Packet MakeDataPacket(std::mt19937& rng, uint16_t sequence, int length) {
  // The random fill comes first and the header bytes are written over it. The length has to be at
  // least 10 for offsets 8 and 9 to exist. Sequence and length are little-endian, and the length
  // inside the packet is what lets a rebuilt 1056-byte symbol be cut back to its real size.
  Packet p(static_cast<size_t>(length));
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  p[1] = 2;
  p[2] = static_cast<uint8_t>(sequence);
  p[3] = static_cast<uint8_t>(sequence >> 8);
  p[8] = static_cast<uint8_t>(length);
  p[9] = static_cast<uint8_t>(length >> 8);
  return p;
}

std::vector<Packet> MakeGroup(std::mt19937& rng, int group) {
  std::vector<Packet> data;
  // Twelve bytes is the shortest packet, which leaves room for the header fields written by
  // MakeDataPacket.
  std::uniform_int_distribution<int> len(12, kSymbol);
  for (int i = 0; i < 10; ++i) {
    // Full-size packets and short ones (mostly padding) both occur.
    const int l = i == 3 ? kSymbol : len(rng);
    data.push_back(MakeDataPacket(rng, static_cast<uint16_t>(group * 10 + i), l));
  }
  return data;
}

// Stands at the output of the stage and copies the bytes, so the tests hold no pointer into its
// buffers. A packet is recorded even when accept is false, which lets a test count what was
// offered after a refusal.
class RecordingSink : public FecSink {
 public:
  bool FeedRecovered(const uint8_t* packet, int length) override {
    packets.emplace_back(packet, packet + length);
    return accept;
  }
  std::vector<Packet> packets;
  bool accept = true;
};

// Whether the square matrix of parity rows q (rows) over lost data columns m is invertible.
// In characteristic 2 the determinant is the permanent, so it is summed over permutations.
bool SlowInvertible(const std::vector<int>& parity, const std::vector<int>& lost) {
  // Starting from the sorted order makes next_permutation visit all orders before it returns
  // false. For parity 10, 11 and lost 0, 3 the two products are alpha^33 and alpha^30; they
  // differ, so their XOR is not zero and the matrix can be inverted.
  std::vector<int> perm(lost.size());
  for (size_t i = 0; i < perm.size(); ++i) perm[i] = static_cast<int>(i);
  uint8_t det = 0;
  do {
    uint8_t term = 1;
    for (size_t r = 0; r < parity.size(); ++r)
      term = SlowMul(term, SlowPow(lost[static_cast<size_t>(perm[r])] * parity[r]));
    det ^= term;
  } while (std::next_permutation(perm.begin(), perm.end()));
  return det != 0;
}

std::vector<std::vector<int>> Combinations(int n, int k) {
  std::vector<std::vector<int>> out;
  std::vector<bool> pick(static_cast<size_t>(n), false);
  // The picks start as k leading trues, the highest arrangement, and prev_permutation walks down
  // from there. Combinations(5, 2) begins with 0, 1 and ends with 3, 4, ten lists in all. The
  // indices within a list ascend, which the callers need because they compare lost[i] with the
  // i-th rebuilt packet.
  std::fill(pick.begin(), pick.begin() + k, true);
  do {
    std::vector<int> c;
    for (int i = 0; i < n; ++i)
      if (pick[static_cast<size_t>(i)]) c.push_back(i);
    out.push_back(c);
  } while (std::prev_permutation(pick.begin(), pick.end()));
  return out;
}

// Holds a borrowed pointer; the packet vectors must outlive the feeding loop.
struct Arrival {
  int index;
  const Packet* packet;
};

// Feeds the group's packets that are not lost, plus the given parity packets, in a shuffled
// order; returns the result of the last feed.
int FeedGroup(RsFecStage& stage, int group, const std::vector<Packet>& data,
              const std::vector<Packet>& parity, const std::vector<int>& lost,
              const std::vector<int>& parityIndices, std::mt19937& rng) {
  // The callers pass as many parity indices as lost ones, so exactly ten packets arrive. The
  // decode therefore happens on the last feed whatever the shuffled order, and its result is the
  // one returned; earlier results are overwritten.
  std::vector<Arrival> arrivals;
  for (int i = 0; i < 10; ++i)
    if (std::find(lost.begin(), lost.end(), i) == lost.end())
      arrivals.push_back({i, &data[static_cast<size_t>(i)]});
  for (int q : parityIndices) arrivals.push_back({q, &parity[static_cast<size_t>(q - 10)]});
  std::shuffle(arrivals.begin(), arrivals.end(), rng);
  int last = 0;
  for (const Arrival& a : arrivals) {
    last = stage.Feed(group, a.index, a.packet->data(), static_cast<int>(a.packet->size()));
  }
  return last;
}

// Runs the same cases for each arithmetic kernel. Skipping in SetUp keeps the test body from
// running on a CPU without the instructions that the kernel needs.
class RsFecKernelTest : public ::testing::TestWithParam<gf256::Kernel> {
 protected:
  void SetUp() override {
    if (!gf256::KernelAvailable(GetParam())) GTEST_SKIP() << "CPU lacks " << gf256::KernelName(GetParam());
  }
};

TEST_P(RsFecKernelTest, EveryLossPatternOfOneToFiveIsRebuiltExactly) {
  std::mt19937 rng(1234);
  RecordingSink sink;
  RsFecStage stage(&sink, GetParam());
  const std::vector<Packet> data = MakeGroup(rng, 77);
  std::vector<Packet> parity;
  for (int q = 10; q < 15; ++q) parity.push_back(EncodeParity(data, q));

  int patterns = 0;
  for (int k = 1; k <= 5; ++k) {
    std::vector<int> indices;
    // Consecutive parity rows starting at 10 form a Vandermonde matrix with scaled columns. Its
    // columns belong to distinct powers of alpha, so every loss pattern can be solved here and no
    // check for singular choices is needed.
    for (int q = 10; q < 10 + k; ++q) indices.push_back(q);
    for (const std::vector<int>& lost : Combinations(10, k)) {
      SCOPED_TRACE("k=" + std::to_string(k) + " first lost=" + std::to_string(lost[0]));
      sink.packets.clear();
      // The group number stays 77 throughout, so packets of the previous pattern have to be
      // forgotten or they would count as duplicates.
      stage.Reset();
      ASSERT_EQ(FeedGroup(stage, 77, data, parity, lost, indices, rng), 0);
      ASSERT_EQ(sink.packets.size(), lost.size());
      for (size_t i = 0; i < lost.size(); ++i) {
        ASSERT_EQ(sink.packets[i], data[static_cast<size_t>(lost[i])]) << "lost index " << lost[i];
      }
      ++patterns;
    }
  }
  // The numbers of ways to lose one to five of ten packets, 637 together; a loop that ran short
  // would show here.
  EXPECT_EQ(patterns, 10 + 45 + 120 + 210 + 252);
}

TEST_P(RsFecKernelTest, OtherParityChoicesRebuildWhenTheirRowsAreIndependent) {
  std::mt19937 rng(99);
  RecordingSink sink;
  RsFecStage stage(&sink, GetParam());
  const std::vector<Packet> data = MakeGroup(rng, 5);
  std::vector<Packet> parity;
  for (int q = 10; q < 15; ++q) parity.push_back(EncodeParity(data, q));

  // Every choice of k parity indices out of 10..14 against every loss pattern. A few choices
  // are singular for some patterns (e.g. 10, 11, 14 with 0, 3, 5 lost): those must fail cleanly.
  int singular = 0;
  // Five parity packets allow a single choice, which the previous test covers, so k ends at 4.
  for (int k = 1; k <= 4; ++k) {
    for (std::vector<int> pick : Combinations(5, k)) {
      // Combinations counts from 0, while parity indices start at 10; pick is a copy so that it
      // can be shifted in place.
      for (int& q : pick) q += 10;
      const auto patterns = Combinations(10, k);
      for (size_t p = 0; p < patterns.size(); ++p) {
        const std::vector<int>& lost = patterns[p];
        sink.packets.clear();
        stage.Reset();
        const int result = FeedGroup(stage, 5, data, parity, lost, pick, rng);
        // The slow determinant decides which outcome to expect. For rows 10, 11, 14 and losses 0,
        // 3, 5 the six products are alpha to the 103, 97, 100, 85, 92 and 83, and their XOR is
        // zero.
        if (SlowInvertible(pick, lost)) {
          ASSERT_EQ(result, 0);
          ASSERT_EQ(sink.packets.size(), lost.size());
          for (size_t i = 0; i < lost.size(); ++i)
            ASSERT_EQ(sink.packets[i], data[static_cast<size_t>(lost[i])]);
        } else {
          // An unsolvable system reports the same code as a repeated packet. FeedGroup sends no
          // index twice, so here the code can only come from the failed decode, which must hand
          // nothing to the sink.
          EXPECT_EQ(result, kIntakeDuplicate);
          EXPECT_TRUE(sink.packets.empty());
          ++singular;
        }
      }
    }
  }
  EXPECT_GT(singular, 0);  // the failure path was taken
}

// The kernel name becomes the suffix of the test name, so the names have to be distinct and made
// of characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Kernels, RsFecKernelTest,
                         ::testing::Values(gf256::Kernel::kTable, gf256::Kernel::kSsse3,
                                           gf256::Kernel::kAvx2),
                         [](const auto& info) { return std::string(gf256::KernelName(info.param)); });

// Member order matters: data_ is built with rng_, which must be initialised before it, and stage_
// keeps using sink_, which must outlive it.
class RsFecStageTest : public ::testing::Test {
 protected:
  // The packets carry the sequences 30 to 39 of group 3. Several tests feed them under other group
  // numbers, which works because Feed takes the group and index from its arguments.
  RsFecStageTest() : rng_(7), stage_(&sink_), data_(MakeGroup(rng_, 3)) {
    for (int q = 10; q < 15; ++q) parity_.push_back(EncodeParity(data_, q));
  }
  int Feed(int group, int index, const Packet& p) {
    return stage_.Feed(group, index, p.data(), static_cast<int>(p.size()));
  }
  std::mt19937 rng_;
  RecordingSink sink_;
  RsFecStage stage_;
  std::vector<Packet> data_;
  std::vector<Packet> parity_;
  PlayerLogCapture log_;
};

TEST_F(RsFecStageTest, DecodesOnceWhenTheTenthPacketArrivesAndLogsEachRebuiltPacket) {
  for (int i = 2; i < 10; ++i) ASSERT_EQ(Feed(3, i, data_[static_cast<size_t>(i)]), 0);
  ASSERT_EQ(Feed(3, 10, parity_[0]), 0);
  EXPECT_TRUE(sink_.packets.empty());  // nine packets: nothing yet
  // Eight data and two parity packets make ten, so this feed decodes and delivers packets 0 and 1
  // before it returns.
  ASSERT_EQ(Feed(3, 11, parity_[1]), 0);
  ASSERT_EQ(sink_.packets.size(), 2u);
  EXPECT_EQ(sink_.packets[0], data_[0]);
  EXPECT_EQ(sink_.packets[1], data_[1]);
  const std::string fed0 =
      "Feed RS-FEC Recovery Packet Sequence = 30, Len = " + std::to_string(data_[0].size());
  EXPECT_EQ(log_.LevelOf(fed0), 0);
  EXPECT_EQ(log_.Count("Feed RS-FEC Recovery Packet Sequence = 31, Len = " + std::to_string(data_[1].size())),
            1);

  // Packets after the tenth are stored but start no second decode.
  ASSERT_EQ(Feed(3, 12, parity_[2]), 0);
  // Packet 0 was rebuilt but not received, so its late arrival is no duplicate. It brings the
  // count to 12: nine data and three parity packets.
  ASSERT_EQ(Feed(3, 0, data_[0]), 0);
  EXPECT_EQ(sink_.packets.size(), 2u);
  EXPECT_EQ(stage_.StoredCount(3), 12);
}

TEST_F(RsFecStageTest, AllDataPresentNeedsNoDecode) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Feed(3, i, data_[static_cast<size_t>(i)]), 0);
  EXPECT_TRUE(sink_.packets.empty());
}

TEST_F(RsFecStageTest, RefusalsLeaveTheGroupAsItWas) {
  // One byte more than a symbol holds, the smallest size that must be refused.
  const Packet big(1057, 0x11);
  EXPECT_EQ(Feed(4, 0, big), kIntakeBadParameter);
  EXPECT_EQ(log_.LevelOf("RS-FEC Packet too large! Len = 1057"), 0);
  EXPECT_EQ(stage_.StoredCount(4), 0);

  ASSERT_EQ(Feed(4, 12, parity_[2]), 0);
  EXPECT_EQ(Feed(4, 12, parity_[2]), kIntakeDuplicate);
  EXPECT_EQ(log_.LevelOf("RS-FEC Packet duplicated index = 12"), 0);
  EXPECT_EQ(stage_.StoredCount(4), 1);

  // Valid indices run from 0 to 14; -1 and 15 are the nearest values outside.
  for (int bad : {-1, 15, 255}) EXPECT_EQ(Feed(4, bad, data_[0]), kIntakeBadParameter) << bad;
  EXPECT_EQ(Feed(-1, 0, data_[0]), kIntakeBadParameter);
  EXPECT_EQ(stage_.StoredCount(4), 1);
}

TEST_F(RsFecStageTest, AFullGroupRefusesEvenAnIndexItHolds) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Feed(6, i, data_[static_cast<size_t>(i)]), 0);
  for (int q = 10; q < 15; ++q) ASSERT_EQ(Feed(6, q, parity_[static_cast<size_t>(q - 10)]), 0);
  EXPECT_EQ(stage_.StoredCount(6), 15);
  // Index 3 is already stored, yet the answer is queue full and no duplicate is logged: the check
  // for a full group comes before the one for a repeated index.
  EXPECT_EQ(Feed(6, 3, data_[3]), kIntakeQueueFull);
  EXPECT_EQ(log_.CountPrefix("RS-FEC Packet duplicated"), 0);
}

TEST_F(RsFecStageTest, TheFiftyFirstGroupReusesTheFirstSlot) {
  for (int g = 0; g < 50; ++g) ASSERT_EQ(Feed(g, 1, data_[1]), 0);
  for (int g = 0; g < 50; ++g) ASSERT_EQ(stage_.SlotOf(g), g);
  ASSERT_EQ(Feed(50, 1, data_[1]), 0);
  // Slots are handed out in turn, so group 50 takes slot 0 and pushes out group 0, whose lookup
  // then gives -1.
  EXPECT_EQ(stage_.SlotOf(50), 0);
  EXPECT_EQ(stage_.SlotOf(0), -1);
  EXPECT_EQ(stage_.StoredCount(50), 1);

  // A late packet of the evicted group starts afresh in the next slot in turn.
  ASSERT_EQ(Feed(0, 1, data_[1]), 0);
  EXPECT_EQ(stage_.SlotOf(0), 1);
  EXPECT_EQ(stage_.SlotOf(1), -1);
  EXPECT_EQ(stage_.StoredCount(0), 1);
}

TEST_F(RsFecStageTest, AnEvictedGroupDoesNotDecodeWithItsOldPackets) {
  for (int i = 1; i < 10; ++i) ASSERT_EQ(Feed(200, i, data_[static_cast<size_t>(i)]), 0);
  // Group 200 sits in slot 0 with nine packets. Groups 0 to 48 fill slots 1 to 49, and group 49
  // takes slot 0 from it. Had the old packets survived, the parity packet below would be the tenth
  // and start a decode.
  for (int g = 0; g < 50; ++g) ASSERT_EQ(Feed(g, 0, data_[0]), 0);
  ASSERT_EQ(Feed(200, 10, parity_[0]), 0);
  EXPECT_TRUE(sink_.packets.empty());
  EXPECT_EQ(stage_.StoredCount(200), 1);
}

TEST_F(RsFecStageTest, ResetForgetsEveryGroup) {
  for (int i = 1; i < 10; ++i) ASSERT_EQ(Feed(8, i, data_[static_cast<size_t>(i)]), 0);
  // Nine packets are stored at this point, so one more would decode if the reset left them behind.
  stage_.Reset();
  EXPECT_EQ(stage_.SlotOf(8), -1);
  ASSERT_EQ(Feed(8, 10, parity_[0]), 0);
  EXPECT_TRUE(sink_.packets.empty());
  EXPECT_EQ(stage_.StoredCount(8), 1);
}

TEST_F(RsFecStageTest, ARebuiltPacketWithABadLengthEndsTheFeed) {
  struct Case {
    int length;  // written at offset 8 of data packet 4
  };
  // Zero, one more than a symbol, and the largest 16-bit value.
  for (Case c : {Case{0}, Case{1057}, Case{0xFFFF}}) {
    SCOPED_TRACE(c.length);
    std::vector<Packet> data = data_;
    // The length is damaged before the parity is computed, so the decode itself succeeds and
    // packet 4 comes back with the bad length inside. 1057 is stored as 0x21, 0x04.
    data[4][8] = static_cast<uint8_t>(c.length);
    data[4][9] = static_cast<uint8_t>(c.length >> 8);
    const Packet p10 = EncodeParity(data, 10);
    const Packet p11 = EncodeParity(data, 11);
    sink_.packets.clear();
    stage_.Reset();
    log_.Clear();
    // Packets 4 and 7 are lost: the bad one comes first and the feed stops there.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) ASSERT_EQ(Feed(9, i, data[static_cast<size_t>(i)]), 0);
    ASSERT_EQ(Feed(9, 10, p10), 0);
    EXPECT_EQ(Feed(9, 11, p11), kIntakeQueueFull);
    EXPECT_TRUE(sink_.packets.empty());
    // The logged sequence is group times ten plus index, 9 * 10 + 4 = 94. It does not come from
    // the packet, whose own bytes say 34.
    EXPECT_EQ(log_.LevelOf("Bad RS-FEC Recovery Packet Sequence = 94, Len = " + std::to_string(c.length)), 4);
    EXPECT_EQ(log_.CountPrefix("Feed RS-FEC"), 0);
  }
}

TEST_F(RsFecStageTest, ARefusedRebuiltPacketDoesNotStopTheOthers) {
  sink_.accept = false;
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Feed(2, i, data_[static_cast<size_t>(i)]), 0);
  // The third parity packet is the tenth of the group. Its feed still returns 0 although the sink
  // turns down all three rebuilt packets.
  for (int q = 10; q < 13; ++q) ASSERT_EQ(Feed(2, q, parity_[static_cast<size_t>(q - 10)]), 0);
  ASSERT_EQ(sink_.packets.size(), 3u);
  EXPECT_EQ(sink_.packets[2], data_[9]);
}

// The receiver's path: data packets and type-62 parity packets through the parser, the lost
// packets rebuilt and parsed like received ones.
TEST_F(RsFecStageTest, ParserFeedsDataAndParityPacketsAcrossTheSequenceWrap) {
  // The highest sequence, 65529, still fits 16 bits, so group * 10 + i can be compared directly
  // with the parsed value.
  const int group = 6552;  // sequences 65520..65529
  std::vector<Packet> data;
  for (int i = 0; i < 10; ++i) {
    Packet p = MakeDataPacket(rng_, static_cast<uint16_t>(group * 10 + i), 200 + 80 * i);
    p[1] = static_cast<uint8_t>(i == 0 ? 3 : 2);
    data.push_back(p);
  }
  std::vector<MediaUnit> units;
  for (int i : {0, 2, 3, 5, 6, 7, 9}) {
    // The parser gets a copy, so data stays untouched as the source for the parity and the final
    // comparison.
    Packet copy = data[static_cast<size_t>(i)];
    ASSERT_EQ(ParsePacket(copy.data(), static_cast<int>(copy.size()), &units, &stage_), 0);
  }
  for (int q = 10; q < 13; ++q) {
    // A parity packet is a 12-byte header followed by the whole 1056-byte symbol. The header holds
    // the group's first sequence in little-endian order, 0xF0 then 0xFF for 65520, and the parity
    // index in byte 11.
    Packet rs(12, 0);
    rs[1] = kPacketTypeRsParity;
    rs[2] = static_cast<uint8_t>(group * 10);
    rs[3] = static_cast<uint8_t>((group * 10) >> 8);
    rs[11] = static_cast<uint8_t>(q);
    const Packet sym = EncodeParity(data, q);
    rs.insert(rs.end(), sym.begin(), sym.end());
    const size_t before = units.size();
    ASSERT_EQ(ParsePacket(rs.data(), static_cast<int>(rs.size()), &units, &stage_), 0);
    EXPECT_EQ(units.size(), before);  // parity makes no unit
  }
  ASSERT_EQ(sink_.packets.size(), 3u);
  const int lost[] = {1, 4, 8};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink_.packets[i], data[static_cast<size_t>(lost[i])]);
    Packet rebuilt = sink_.packets[i];
    units.clear();
    // No stage is passed this time, so the rebuilt packet is parsed without entering error
    // correction again.
    ASSERT_EQ(ParsePacket(rebuilt.data(), static_cast<int>(rebuilt.size()), &units, nullptr), 0);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].sequence, static_cast<uint32_t>(group * 10 + lost[i]));
    // The unit excludes the 12 header bytes: packet 1 is 280 bytes long and gives a unit of 268.
    EXPECT_EQ(units[0].length, static_cast<int>(rebuilt.size()) - 12);
  }
}

}  // namespace
