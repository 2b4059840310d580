// Losses that need both parities. A piece rebuilt from a frame's XOR parity counts for its
// Reed-Solomon group, and a packet the group rebuilds can complete an XOR repair: the receiver
// feeds each stage's repairs to the other until neither can rebuild more, releases every frame
// that can be rebuilt byte for byte, counts each repair once and a frame as lost only when it
// never reaches the release.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lossy_camera.h"
#include "receiver_fixture.h"

namespace {

using rxtest::CameraStream;
using rxtest::FakeTickScope;
using rxtest::Harness;

constexpr uint32_t kFirstFrameTime = rxtest::Tw(33, 59, 800);
constexpr int kFrameMs = 40;

struct Outcome {
  std::vector<rxtest::Released> video;
  CStreamReceiver::Stats stats;
};

// Plays the stream into a receiver as a camera at 25 frames/s would reach it: each frame's
// packets (and the RS parity sent after them), then 40 ms later a tick. At the end the clock runs
// on until every frame is out and the timeout sweep has dropped what never completed.
Outcome Play(const CameraStream& s, const std::vector<bool>& lost) {
  FakeTickScope tick(1000);
  Harness h;
  h.SetLatency(1001);
  auto moveOn = [&](int ms) {
    tick.Advance(static_cast<uint32_t>(ms));
    h.local = rxtest::TwPlus(h.local.load(), ms);
    h.rx.Tick();
  };
  int frame = 0;
  for (size_t p = 0; p < s.packets.size(); ++p) {
    if (s.packets[p].frame > frame) {
      frame = s.packets[p].frame;
      moveOn(kFrameMs);
    }
    if (!lost[p]) {
      EXPECT_EQ(h.Feed(s.packets[p].bytes), kMediaOk) << "packet " << p;
    }
  }
  h.local = rxtest::TwPlus(h.local.load(), 5000);
  for (int i = 0; i < 2 * CStreamReceiver::kTicksPerReport; ++i) moveOn(0);

  Outcome o;
  for (const rxtest::Released& r : h.Frames())
    if (r.kind == kDataVideoFrame) o.video.push_back(r);
  o.stats = h.rx.GetStats();
  return o;
}

// What the receiver must have done, worked out from the stream and its losses alone.
struct Expected {
  std::vector<size_t> released;       // frames, in order
  uint64_t lostFrames = 0;            // frames seen in part that never complete
  uint64_t fewestRepairs = 0;         // lost pieces of the released frames
  uint64_t mostRepairs = 0;           // lost video packets that come back
  size_t releasedWithoutXorToRs = 0;  // frames complete if XOR repairs did not count for RS
};

Expected Expect(const CameraStream& s, const std::vector<bool>& lost) {
  const std::vector<bool> known = rxtest::KnownAfterRepair(s, lost);
  const std::vector<bool> knownApart = rxtest::KnownAfterRepair(s, lost, /*xorFeedsRs=*/false);
  Expected e;
  for (size_t f = 0; f < s.frames.size(); ++f) {
    const CameraStream::Frame& frame = s.frames[f];
    e.releasedWithoutXorToRs += rxtest::FrameComplete(frame, knownApart);
    if (rxtest::FrameComplete(frame, known)) {
      e.released.push_back(f);
      for (size_t p : frame.pieces) e.fewestRepairs += lost[p];
      continue;
    }
    bool seen = frame.xorParity != rxtest::kNone && known[frame.xorParity];
    for (size_t p : frame.pieces) seen = seen || known[p];
    e.lostFrames += seen;
  }
  for (size_t p = 0; p < s.packets.size(); ++p)
    e.mostRepairs += s.packets[p].frame >= 0 && lost[p] && known[p];
  return e;
}

void ExpectOutcome(const CameraStream& s, const Expected& e, const Outcome& o) {
  ASSERT_EQ(o.video.size(), e.released.size());
  for (size_t i = 0; i < o.video.size(); ++i) {
    const CameraStream::Frame& sent = s.frames[e.released[i]];
    EXPECT_EQ(o.video[i].timeWord, sent.timeWord) << "release " << i;
    EXPECT_TRUE(o.video[i].data == sent.data) << "frame " << e.released[i] << " is not the frame sent";
  }
  EXPECT_EQ(o.stats.videoReleased, e.released.size());
  EXPECT_EQ(o.stats.lost, e.lostFrames);
  const uint64_t repairs = o.stats.xorRepaired + o.stats.rsRebuilt;
  EXPECT_GE(repairs, e.fewestRepairs) << "every lost piece of a released frame was rebuilt once";
  EXPECT_LE(repairs, e.mostRepairs) << "no lost packet counts twice";
}

// The packet with the given video sequence number (video packets are numbered from 0).
size_t Video(const CameraStream& s, uint32_t sequence) {
  uint32_t seen = 0;
  for (size_t p = 0; p < s.packets.size(); ++p) {
    if (s.packets[p].frame < 0) continue;
    if (seen++ == sequence) return p;
  }
  return rxtest::kNone;
}

std::vector<bool> LoseVideo(const CameraStream& s, const std::vector<uint32_t>& sequences) {
  std::vector<bool> lost(s.packets.size(), false);
  for (uint32_t q : sequences) lost[Video(s, q)] = true;
  return lost;
}

// Frames of three pieces (1042, 1042, 816 bytes) and an XOR parity piece: frame f is video
// packets 4f .. 4f + 3, its parity piece 4f + 3; RS group g is video packets 10g .. 10g + 9.
CameraStream ThreePieceFrames(size_t frames) {
  return rxtest::MakeCameraStream(std::vector<size_t>(frames, 2900), 2, kFirstFrameTime);
}

// Each case loses packets that neither parity can rebuild alone; every frame comes back.
TEST(ReceiverRepair, LossesThatNeedBothParitiesAreRebuilt) {
  struct Case {
    const char* name;
    size_t frames;
    std::vector<uint32_t> lost;  // video sequence numbers
  };
  const Case cases[] = {
      // Group 1 (packets 10-19) loses three for its two parity packets: frame 3's middle piece,
      // which its XOR parity rebuilds, and frame 4's first two pieces, which only the group can.
      {"an XOR repair lets a group with three losses rebuild", 12, {13, 16, 17}},
      // Frame 7 loses 29 (group 2) and 30 (group 3): XOR alone cannot help it. Group 2 also loses
      // frame 5's last piece (XOR rebuilds it, shorter by the tail) and rebuilds 29; with 29 back,
      // frame 7's XOR parity rebuilds 30, which lets group 3 (which also lost frame 8's first two
      // pieces: three losses for two parity packets) rebuild 32 and 33.
      {"an RS repair completes an XOR repair that another group needs", 16, {22, 29, 30, 32, 33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CameraStream s = ThreePieceFrames(c.frames);
    const std::vector<bool> lost = LoseVideo(s, c.lost);
    const Expected e = Expect(s, lost);
    ASSERT_EQ(e.released.size(), s.frames.size());
    ASSERT_EQ(e.releasedWithoutXorToRs, s.frames.size() - 1);

    const Outcome o = Play(s, lost);
    ExpectOutcome(s, e, o);
    EXPECT_EQ(o.stats.xorRepaired + o.stats.rsRebuilt, c.lost.size()) << "each lost piece repaired once";
  }
}

// Lossy paths: 200 frames of one to eight pieces (some whole), 2 RS parity packets per group. The
// first is the path an independent server was measured on (20 % of the frames lose a piece,
// every group one packet); on the second some frames are beyond repair. Each run prints its
// figures.
TEST(ReceiverRepair, LossyCameraRunsReleaseEveryFrameThatCanBeRebuilt) {
  std::vector<size_t> sizes;
  for (size_t f = 0; f < 200; ++f) {
    if (f % 25 == 0) {
      sizes.push_back(8000);
    } else if (f % 5 == 0) {
      sizes.push_back(700);
    } else {
      sizes.push_back(1500 + (f * 373) % 2600);
    }
  }
  const CameraStream s = rxtest::MakeCameraStream(sizes, 2, kFirstFrameTime);
  struct Path {
    const char* name;
    int pieceLossPercent;
    int groupLosses;
    std::vector<uint32_t> seeds;
  };
  const Path paths[] = {
      {"measured", 20, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"harsh", 40, 2, {11, 12, 13, 14, 15}},
  };
  size_t needBoth = 0;
  uint64_t beyondRepair = 0;
  for (const Path& path : paths) {
    for (uint32_t seed : path.seeds) {
      SCOPED_TRACE(std::string(path.name) + " path, seed " + std::to_string(seed));
      const std::vector<bool> lost =
          rxtest::CameraLosses(s, seed, path.pieceLossPercent, path.groupLosses, 40);
      const Expected e = Expect(s, lost);
      const Outcome o = Play(s, lost);
      size_t lostPackets = 0;
      for (bool l : lost) lostPackets += l;
      std::printf(
          "%s path, seed %2u: %zu of %zu packets lost; released %zu of %zu frames (%zu can be rebuilt, %zu "
          "without XOR repairs counting for RS); lost=%llu recovered=%llu\n",
          path.name, seed, lostPackets, s.packets.size(), o.video.size(), s.frames.size(), e.released.size(),
          e.releasedWithoutXorToRs, static_cast<unsigned long long>(o.stats.lost),
          static_cast<unsigned long long>(o.stats.xorRepaired + o.stats.rsRebuilt));
      ExpectOutcome(s, e, o);
      needBoth += e.released.size() - e.releasedWithoutXorToRs;
      beyondRepair += e.lostFrames;
    }
  }
  EXPECT_GT(needBoth, 0u) << "the runs must hold frames that only both parities together rebuild";
  EXPECT_GT(beyondRepair, 0u) << "the runs must hold frames that cannot be rebuilt";
}

}  // namespace
