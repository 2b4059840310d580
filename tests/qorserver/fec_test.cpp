// Large frames, XOR parity pieces and Reed-Solomon parity packets of the simulator's video stream,
// read back with a parser and field arithmetic written here, apart from the simulator's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../qorserver/src/Packetiser.h"
#include "packet_reader.h"
#include "qorserver/Simulator.h"
#include "synthetic_camera.h"

namespace {

using namespace pktread;

// The generator's content of frame f: its number (LE) then (f + i) & 0xFF.
Bytes ExpectedFrame(uint32_t f, size_t n) {
  Bytes b(n);
  // Frame 1 begins 1, 0, 0, 0 and goes on with 5, 6, 7, because the index i counts from the start
  // of the frame and not from the end of the number. The casts let the sum wrap at 256.
  for (size_t i = 0; i < n; ++i)
    b[i] = i < 4 ? static_cast<uint8_t>(f >> (8 * i)) : static_cast<uint8_t>(f + i);
  return b;
}

// A channel whose non-key frames are exactly n bytes (frame 0 is the only key frame).
std::optional<qorsim::ChannelConfig> ChannelForFrameSize(int n) {
  for (int fps = 1; fps <= 60; ++fps) {
    for (int kbps = 1; kbps <= 100000; ++kbps) {
      // One kbps is 125 bytes a second, shared among fps frames and rounded down. For 1045 bytes
      // the search stops at 11 fps and 92 kbps: 11500 / 11 is 1045.45.
      const int64_t bytes = static_cast<int64_t>(kbps) * 125 / fps;
      // For a fixed fps the size only grows with kbps, so once it is past n the next fps is tried.
      if (bytes > n) break;
      if (bytes == n) {
        qorsim::ChannelConfig ch;
        ch.fps = fps;
        ch.bitrateKbps = kbps;
        // Key frames have another size, so they must stay out of the way: the tests look at frame
        // 1, far below frame 1000.
        ch.keyFrameInterval = 1000;
        return ch;
      }
    }
  }
  return std::nullopt;
}

std::vector<Bytes> Frames(simtest::SyntheticCamera& p, int count, std::vector<std::vector<Bytes>>* perFrame) {
  std::vector<Bytes> all;
  for (int i = 0; i < count; ++i) {
    // Each call moves the camera on by one frame, so a second call of Frames on the same camera
    // goes on where the first one stopped.
    auto packets = p.NextFrame();
    if (perFrame) perFrame->push_back(packets);
    all.insert(all.end(), packets.begin(), packets.end());
  }
  return all;
}

// --- Pieces and reassembly.

TEST(LargeFrames, ReassembleFromPiecesAcrossSizeBoundaries) {
  // 1044 payload bytes fill one whole-frame packet; 1042 fill one piece.
  const int sizes[] = {1044, 1045, 2084, 2085, 3127, 20000};
  for (int n : sizes) {
    SCOPED_TRACE("frame bytes " + std::to_string(n));
    auto ch = ChannelForFrameSize(n);
    ASSERT_TRUE(ch.has_value());
    ch->xorParity = true;
    simtest::SyntheticCamera p(*ch, qorsim::MarkerMode::kEveryFrame);
    std::vector<std::vector<Bytes>> frames;
    Frames(p, 3, &frames);
    // Frame 1 is used because frame 0 is the key frame and does not have n bytes.
    const Bytes want = ExpectedFrame(1, static_cast<size_t>(n));
    const auto& packets = frames[1];
    Bytes got;
    size_t data = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      const Parsed r = Parse(packets[i]);
      EXPECT_EQ(packets[i].size(), r.length);
      // 1056 is the largest packet in either form: 1044 payload bytes after 12 of header, or 1042
      // after 14.
      EXPECT_LE(packets[i].size(), 1056u);
      EXPECT_TRUE(r.marker);
      if (r.type == 60) {
        EXPECT_EQ(packets.size() - 1, i) << "parity piece comes last";
        continue;
      }
      ++data;
      if (n <= 1044) {
        EXPECT_EQ(2, r.type);
      } else {
        EXPECT_EQ(56, r.type);
        EXPECT_EQ(i == 0, r.first) << "piece " << i;
        // The parity piece takes the last place, so the last data piece is the one before it, at
        // size - 2.
        EXPECT_EQ(i + 2 == packets.size(), r.last) << "piece " << i;
        if (i + 2 < packets.size()) {
          EXPECT_EQ(1042u, r.payload.size());
        }
      }
      got.insert(got.end(), r.payload.begin(), r.payload.end());
    }
    // Adding 1041 rounds the division up: 2084 bytes give 2 pieces, while 2085 give 3126 / 1042 =
    // 3, the third with a single byte.
    EXPECT_EQ(n <= 1044 ? 1u : static_cast<size_t>((n + 1041) / 1042), data);
    EXPECT_EQ(n <= 1044 ? 1u : data + 1, packets.size()) << "whole frames carry no parity";
    EXPECT_EQ(want, got);
  }
}

TEST(LargeFrames, SequenceTimeWordAndMarkerAcrossAStream) {
  qorsim::ChannelConfig ch;
  ch.fps = 10;
  ch.bitrateKbps = 200;  // 2500-byte frames, 5000-byte key frames
  ch.keyFrameInterval = 3;
  ch.xorParity = true;
  ch.rsParity = 2;
  simtest::SyntheticCamera p(ch, qorsim::MarkerMode::kKeyFrames);
  std::vector<std::vector<Bytes>> frames;
  Frames(p, 7, &frames);
  unsigned nextSeq = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    std::optional<uint32_t> tw;
    for (const Bytes& pk : frames[f]) {
      const Parsed r = Parse(pk);
      // RS packets carry the sequence number of their group's first packet, so counting them here
      // would break the run of numbers.
      if (r.type == 62) continue;
      EXPECT_EQ(nextSeq++, r.seq) << "frame " << f;
      // In this mode only packets of key frames have the marker, here frames 0, 3 and 6. The XOR
      // piece of such a frame has it as well.
      EXPECT_EQ(f % 3 == 0, r.marker) << "frame " << f << " type " << r.type;
      if (!tw) tw = r.timeWord;
      EXPECT_EQ(*tw, r.timeWord) << "one time word per frame";
      // The mask picks bits 13 to 15, which must hold 6, and bits 22 to 23, which must hold 2. The
      // other bits change with time and are not compared here.
      EXPECT_EQ(6u << 13 | 2u << 22, r.timeWord & (7u << 13 | 3u << 22)) << "resolution and codec";
    }
  }
  EXPECT_EQ(nextSeq, p.NextSequence()) << "RS parity takes no video sequence numbers";
}

TEST(LargeFrames, PaddedFramesNeverMakeAPacketTheTcpLinkCannotFrame) {
  // Padding lifts the last packet to 17 bytes: 5 payload bytes after a 12-byte header, or 3 after
  // the 14 bytes of a piece. So 2085 = 2 * 1042 + 1 grows by 2 to 2087, while 1045 already leaves
  // 3 bytes for its second piece.
  const std::pair<size_t, size_t> cases[] = {{1, 5},       {5, 5},       {1043, 1043}, {1044, 1044},
                                             {1045, 1045}, {2084, 2084}, {2085, 2087}, {2086, 2087},
                                             {2087, 2087}, {3127, 3129}};
  for (const auto& [length, padded] : cases)
    EXPECT_EQ(padded, qorsim::FrameLengthForMinimumPacket(length)) << length;
  qorsim::ChannelConfig ch;
  ch.xorParity = true;
  qorsim::VideoPacketiser p(ch, qorsim::MarkerMode::kKeyFrames);
  // Going up to 4200 covers whole frames and frames of two to five pieces, with each possible
  // length of the last piece among them.
  for (size_t length = 1; length <= 4200; ++length) {
    const Bytes frame(qorsim::FrameLengthForMinimumPacket(length), 0x11);
    for (const Bytes& pk : p.Packetise(frame.data(), frame.size(), false, 0, 0).frame) {
      ASSERT_GE(pk.size(), 17u) << "frame of " << length << " bytes";
    }
  }
}

TEST(LargeFrames, OnePacketFramesCapsEveryFrame) {
  qorsim::ChannelConfig ch;
  // Even at 60 fps this rate would give 8333-byte frames, so the single packet of 1056 bytes comes
  // from the cap and not from a small frame.
  ch.bitrateKbps = 4000;
  ch.onePacketFrames = true;
  ch.xorParity = true;
  simtest::SyntheticCamera p(ch, qorsim::MarkerMode::kKeyFrames);
  for (int f = 0; f < 3; ++f) {
    const auto packets = p.NextFrame();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(1056u, packets[0].size());
    // The low bit of this byte is not part of the type, so it is masked out. Type 2 also shows
    // that no XOR piece is made although parity is on.
    EXPECT_EQ(2, packets[0][1] & 0xFE);
  }
}

// --- XOR parity.

TEST(XorParity, RebuildsAnyOneLostPiece) {
  const int sizes[] = {1045, 2084, 3127, 5000};
  for (int n : sizes) {
    auto ch = ChannelForFrameSize(n);
    ASSERT_TRUE(ch.has_value());
    ch->xorParity = true;
    simtest::SyntheticCamera p(*ch, qorsim::MarkerMode::kKeyFrames);
    std::vector<std::vector<Bytes>> frames;
    Frames(p, 2, &frames);
    std::vector<Parsed> pieces;
    for (const Bytes& pk : frames[1]) pieces.push_back(Parse(pk));
    // Two data pieces and the parity are the least that sizes above 1044 can give.
    ASSERT_GE(pieces.size(), 3u);
    const Parsed parity = pieces.back();
    pieces.pop_back();
    ASSERT_EQ(60, parity.type);
    EXPECT_EQ(pieces.size(), parity.count);
    // The shortening tells how far the last piece falls short of 1042. For 1045 bytes the last
    // piece has 3, so it is 1039.
    EXPECT_EQ(1042u - pieces.back().payload.size(), parity.shortening);
    EXPECT_EQ(pieces.back().seq + 1, parity.seq);
    for (size_t lost = 0; lost < pieces.size(); ++lost) {
      SCOPED_TRACE("frame bytes " + std::to_string(n) + ", lost piece " + std::to_string(lost));
      // XOR of the parity with all pieces but one cancels those and leaves the missing one. A
      // short last piece simply stops early, which equals padding it with zeros.
      Bytes rebuilt = parity.payload;
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == lost) continue;
        for (size_t b = 0; b < pieces[i].payload.size() && b < rebuilt.size(); ++b) {
          rebuilt[b] ^= pieces[i].payload[b];
        }
      }
      // Only the last piece can be short, so only there is the zero padding cut off: 1042 - 1039
      // leaves the 3 real bytes. Without the cut the comparison would fail on length.
      if (lost + 1 == pieces.size()) rebuilt.resize(rebuilt.size() - parity.shortening);
      EXPECT_EQ(pieces[lost].payload, rebuilt);
    }
  }
}

TEST(XorParity, ParityOnlyWhenAskedFor) {
  auto ch = ChannelForFrameSize(5000);
  ASSERT_TRUE(ch.has_value());
  simtest::SyntheticCamera p(*ch, qorsim::MarkerMode::kKeyFrames);
  // 5000-byte frames need several pieces, and the key frame does too, so type 56 alone proves that
  // no XOR or RS packet was made.
  for (const Bytes& pk : Frames(p, 3, nullptr)) EXPECT_EQ(56, pk[1] & 0xFE);
}

// --- Reed-Solomon parity.

struct Group {
  std::vector<Bytes> data;    // ten video packets
  std::vector<Bytes> parity;  // type-62 packets
};

// Groups of a stream of mixed whole frames and pieces (so packet lengths differ).
std::vector<Group> StreamGroups(int rsParity, int frames) {
  qorsim::ChannelConfig ch;
  ch.fps = 25;
  // A key frame gives three packets, two pieces and the XOR piece, and any other frame gives one.
  // Groups therefore mix lengths, which puts the padding to use.
  ch.bitrateKbps = 160;  // 800-byte frames, 1600-byte key frames in two pieces
  ch.keyFrameInterval = 4;
  ch.xorParity = true;
  ch.rsParity = rsParity;
  simtest::SyntheticCamera p(ch, qorsim::MarkerMode::kKeyFrames);
  // Groups by sequence: data packet s belongs to group s / 10, parity names its group's first packet.
  std::vector<Group> groups;
  for (const Bytes& pk : Frames(p, frames, nullptr)) {
    const bool parity = (pk[1] & 0xFE) == 62;
    // One division serves both kinds: data packets 20 to 29 and a parity packet that names 20 all
    // land in group 2. It holds only while the sequence has not wrapped, so keep the frame count
    // small.
    const size_t g = Le16(pk, 2) / 10;
    if (groups.size() <= g) groups.resize(g + 1);
    if (parity) {
      // Checked as the parity packet comes in, so it tests the order in the stream and not just
      // the final contents.
      EXPECT_EQ(10u, groups[g].data.size()) << "parity follows its group's tenth packet";
      groups[g].parity.push_back(pk);
    } else {
      groups[g].data.push_back(pk);
    }
  }
  return groups;
}

TEST(RsParity, PacketLayoutAndPlacement) {
  for (int r = 1; r <= 5; ++r) {
    SCOPED_TRACE("rsParity " + std::to_string(r));
    const auto groups = StreamGroups(r, 40);
    ASSERT_GE(groups.size(), 3u);
    // The last group may still be filling, so it is left out here and looked at separately below.
    for (size_t g = 0; g + 1 < groups.size(); ++g) {
      ASSERT_EQ(10u, groups[g].data.size());
      ASSERT_EQ(static_cast<size_t>(r), groups[g].parity.size());
      EXPECT_EQ(10 * g, Parse(groups[g].data[0]).seq);
      for (size_t q = 0; q < groups[g].parity.size(); ++q) {
        const Bytes& pk = groups[g].parity[q];
        // The parity covers packets padded to 1056 bytes and has a header of 12 bytes of its own,
        // so it is longer than the largest video packet.
        ASSERT_EQ(12u + 1056u, pk.size());
        EXPECT_EQ(0, pk[0]);
        EXPECT_EQ(62, pk[1]);
        EXPECT_EQ(10 * g, Le16(pk, 2));
        for (size_t i = 4; i <= 10; ++i) EXPECT_EQ(0, pk[i]) << "offset " << i;
        // Parity indices follow on from the ten data packets, 0 to 9, so the first parity packet
        // has index 10 and the fifth has 14.
        EXPECT_EQ(10 + q, pk[11]);
      }
    }
    // A group still short of its ten packets carries no parity yet.
    if (groups.back().data.size() < 10u) {
      EXPECT_TRUE(groups.back().parity.empty());
    }
  }
}

// Rebuilds the group with the data packets in lost missing, from the rest and the first
// lost.size() parity packets (or the ones chosen in parityUsed).
void CheckRecovery(const Group& g, const std::vector<size_t>& lost, const std::vector<size_t>& parityUsed) {
  // Recovery is a linear system in the ten padded packets. There must be as many parity packets as
  // lost ones, so that the ten unknowns get ten equations.
  std::vector<std::vector<uint8_t>> m;
  std::vector<Bytes> rhs;
  for (size_t i = 0; i < 10; ++i) {
    if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
    // A packet that arrived adds the plain equation "unknown i equals this packet".
    std::vector<uint8_t> row(10, 0);
    row[i] = 1;
    m.push_back(row);
    rhs.push_back(Padded(g.data[i]));
  }
  for (size_t pi : parityUsed) {
    const Bytes& pk = g.parity[pi];
    const int q = pk[11];
    std::vector<uint8_t> row(10);
    // Packet i enters parity q with the factor 2 to the power i * q. Powers of a nonzero element
    // repeat after 255 steps, so the exponent is reduced: i = 3 and q = 12 give 36.
    for (int i = 0; i < 10; ++i) row[static_cast<size_t>(i)] = GPow(2, i * q % 255);
    m.push_back(row);
    rhs.emplace_back(pk.begin() + 12, pk.end());
  }
  const auto solved = Solve(m, rhs);
  ASSERT_TRUE(solved.has_value());
  for (size_t i : lost) {
    const Bytes& got = (*solved)[i];
    // A rebuilt packet comes back at its padded length. Its real length is read from its own bytes
    // 8 and 9, and what follows must be the 0xFF padding, or the encoder padded in another way.
    const unsigned len = Le16(got, 8);
    ASSERT_EQ(g.data[i].size(), len) << "lost " << i;
    EXPECT_EQ(g.data[i], Bytes(got.begin(), got.begin() + len)) << "lost " << i;
    EXPECT_TRUE(std::all_of(got.begin() + len, got.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST(RsParity, RebuildsEveryPatternOfOneOrTwoLostPackets) {
  const auto groups = StreamGroups(5, 12);
  ASSERT_GE(groups.size(), 2u);
  const Group& g = groups[0];
  ASSERT_EQ(10u, g.data.size());
  ASSERT_EQ(5u, g.parity.size());
  for (size_t a = 0; a < 10; ++a) {
    // Any single parity packet must be enough for one lost packet, so each of the five is tried
    // alone.
    for (size_t pi = 0; pi < 5; ++pi) CheckRecovery(g, {a}, {pi});
    for (size_t b = a + 1; b < 10; ++b) {
      // Two neighbouring pairs of parity indices, from the low and the high end, are tried with
      // all 45 pairs of lost packets.
      CheckRecovery(g, {a, b}, {0, 1});
      CheckRecovery(g, {a, b}, {3, 4});
    }
  }
}

TEST(RsParity, RebuildsRandomPatternsOfThreeToFiveLostPackets) {
  const auto groups = StreamGroups(5, 30);
  // The seed is fixed, yet std::shuffle may pick other patterns with another standard library.
  // That is fine, since any pattern must be recoverable.
  std::mt19937 rng(1234);
  for (size_t gi = 0; gi + 1 < groups.size(); ++gi) {
    const Group& g = groups[gi];
    for (int trial = 0; trial < 10; ++trial) {
      // Goes through 3, 4 and 5 losses in turn; 5 is the most that five parity packets can
      // restore.
      const size_t k = 3 + static_cast<size_t>(trial % 3);
      std::vector<size_t> idx(10), par;
      for (size_t i = 0; i < 10; ++i) idx[i] = i;
      std::shuffle(idx.begin(), idx.end(), rng);
      idx.resize(k);
      // Any k consecutive parity indices make an invertible system (a Vandermonde block after
      // taking alpha^(i*q0) out of each column); gapped index sets need not.
      const size_t start = rng() % (5 - k + 1);
      for (size_t i = 0; i < k; ++i) par.push_back(start + i);
      SCOPED_TRACE("group " + std::to_string(gi) + " trial " + std::to_string(trial));
      CheckRecovery(g, idx, par);
    }
  }
}

TEST(RsParity, ParityIsTheEncoderSumOverPaddedPackets) {
  // One lost packet rebuilt from parity q alone: data_m = (parity_q - sum of others) / alpha^(m q).
  const auto groups = StreamGroups(5, 12);
  const Group& g = groups[0];
  for (const Bytes& pk : g.parity) {
    const int q = pk[11];
    // Starts from the parity and takes out packets 1 to 9. Addition and subtraction in this field
    // are both XOR, so what remains is packet 0, padding included.
    Bytes sum(pk.begin() + 12, pk.end());
    for (int i = 1; i < 10; ++i) {
      const Bytes d = Padded(g.data[static_cast<size_t>(i)]);
      const uint8_t c = GPow(2, i * q % 255);
      for (size_t b = 0; b < 1056; ++b) sum[b] ^= GMul(c, d[b]);
    }
    EXPECT_EQ(Padded(g.data[0]), sum) << "q " << q;  // alpha^0 = 1 for data packet 0
  }
}

TEST(RsParity, GroupsRestartAtTheSequenceWrap) {
  // 65536 is not a multiple of ten: the packets 65530-65535 form a short group with no parity,
  // and the group after the wrap starts again at 0.
  qorsim::ChannelConfig ch;
  ch.bitrateKbps = 1;  // 8-byte whole frames
  ch.rsParity = 1;
  simtest::SyntheticCamera p(ch, qorsim::MarkerMode::kKeyFrames);
  std::vector<Bytes> tail;
  for (int f = 0; f < 65536 + 20; ++f) {
    auto packets = p.NextFrame();
    // Each frame is one packet, so frame f has sequence f up to the wrap. Only the frames around
    // the wrap are kept.
    if (f >= 65520) tail.insert(tail.end(), packets.begin(), packets.end());
  }
  std::vector<std::pair<int, unsigned>> seen;  // (type, sequence)
  for (const Bytes& pk : tail) seen.emplace_back(pk[1] & 0xFE, Le16(pk, 2));
  std::vector<std::pair<int, unsigned>> want;
  for (unsigned s = 65520; s < 65536 + 20; ++s) {
    want.emplace_back(2, s & 0xFFFF);
    // Before the wrap only 65529 completes a group, and its parity names 65520.
    if (s % 10 == 9 && s < 65530) want.emplace_back(62, s - 9);
    // After the wrap the count starts from 0 again: s = 65545 is sequence 9 and brings parity for
    // 0, and 65555 brings parity for 10. Grouping by the unwrapped number would put them at other
    // places.
    if (s >= 65536 && (s - 65536) % 10 == 9) want.emplace_back(62, s - 65536 - 9);
  }
  EXPECT_EQ(want, seen);
}

TEST(RsParity, NoneWhenOff) {
  for (const Group& g : StreamGroups(0, 30)) EXPECT_TRUE(g.parity.empty());
}

// --- Settings.

TEST(ParitySettings, ParsedAndValidated) {
  // The extra text is pasted into the channel object after its name, so it has to begin with a
  // comma or be empty.
  const auto config = [](const std::string& extra) {
    return R"({"users":[{"name":"a","password":"b"}],"groups":[{"id":1,"name":"g"}],
      "cameras":[{"id":1,"group":1,"ip":"1.2.3.4","name":"c","channels":[{"id":0,"name":"ch")" +
           extra + "}]}]}";
  };
  qorsim::SimConfig c;
  std::string error;
  ASSERT_TRUE(
      qorsim::ParseConfig(config(R"(,"xorParity":true,"rsParity":5,"onePacketFrames":true)"), &c, &error))
      << error;
  EXPECT_TRUE(c.cameras[0].channels[0].xorParity);
  EXPECT_EQ(5, c.cameras[0].channels[0].rsParity);
  EXPECT_TRUE(c.cameras[0].channels[0].onePacketFrames);
  // The same config object is parsed into again, so the defaults checked below also show that
  // nothing from the first parse is left behind.
  ASSERT_TRUE(qorsim::ParseConfig(config(""), &c, &error)) << error;
  EXPECT_FALSE(c.cameras[0].channels[0].xorParity);
  EXPECT_EQ(0, c.cameras[0].channels[0].rsParity);
  EXPECT_FALSE(c.cameras[0].channels[0].onePacketFrames);

  // 6 and -1 lie just outside the range 0 to 5. A number for xorParity or a text for
  // onePacketFrames is refused and not converted. The entries pair up with those of field by
  // index.
  const std::string bad[] = {R"(,"rsParity":6)", R"(,"rsParity":-1)", R"(,"xorParity":1)",
                             R"(,"onePacketFrames":"yes")"};
  const std::string field[] = {"rsParity", "rsParity", "xorParity", "onePacketFrames"};
  for (size_t i = 0; i < std::size(bad); ++i) {
    // Cleared so that a message from the case before cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(qorsim::ParseConfig(config(bad[i]), &c, &error)) << bad[i];
    EXPECT_NE(std::string::npos, error.find("cameras[0].channels[0]." + field[i])) << error;
  }
  qorsim::SimConfig built = qorsim::DemoConfig();
  // A config changed in code never passes through the parser, so ValidateConfig has to find the
  // bad value by itself.
  built.cameras[0].channels[0].rsParity = 6;
  EXPECT_FALSE(qorsim::ValidateConfig(built, &error));
  EXPECT_NE(std::string::npos, error.find("rsParity")) << error;
}

}  // namespace
