// The per-stream fault stage driven by a test clock: loss, bursts, frame loss, duplication, delay,
// jitter and reordering, measured on packets that carry their own ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "../../qorserver/src/faults/FaultStage.h"

namespace {

using qorsim::FaultSettings;
using qorsim::FaultStage;
using Packet = std::vector<uint8_t>;

// Test packets: id (4 bytes LE), frame id (4 bytes LE), piece index, piece count, then filler.
Packet MakePacket(uint32_t id, uint32_t frame = 0, uint8_t piece = 0, uint8_t pieces = 1) {
  // The id goes in low byte first, as ReadU32 expects. Frame 0 stands for packets outside any
  // frame, which is why the tests that tell the two apart number their frames from 1.
  Packet p = {uint8_t(id),
              uint8_t(id >> 8),
              uint8_t(id >> 16),
              uint8_t(id >> 24),
              uint8_t(frame),
              uint8_t(frame >> 8),
              uint8_t(frame >> 16),
              uint8_t(frame >> 24),
              piece,
              pieces};
  // Ten header bytes plus 30 bytes of filler. The first test compares whole packets, so a change
  // to the filler would be noticed too.
  p.resize(40, 0xA5);
  return p;
}

uint32_t ReadU32(const Packet& p, size_t offset) {
  // ADD_FAILURE records the failure but does not leave the function, so the second check is needed
  // to return before the reads run past the end.
  if (p.size() < offset + 4) ADD_FAILURE() << "short packet of " << p.size() << " bytes";
  if (p.size() < offset + 4) return UINT32_MAX;
  // The top byte is widened to uint32_t before the shift. The others are promoted to int, where a
  // byte of 128 or more shifted by 24 would reach the sign bit.
  return p[offset] | p[offset + 1] << 8 | p[offset + 2] << 16 | uint32_t(p[offset + 3]) << 24;
}
uint32_t IdOf(const Packet& p) {
  return ReadU32(p, 0);
}
uint32_t FrameOf(const Packet& p) {
  return ReadU32(p, 4);
}

struct Out {
  uint32_t id;
  int64_t atMs;
};

// Pushes `count` single packets one every stepMs (ids 0..count-1), calling TakeDue at every
// millisecond, and then drains the stage. Returns what left, in order, with the time it left.
std::vector<Out> RunStream(FaultStage* stage, int count, int stepMs = 1) {
  std::vector<Out> out;
  std::vector<Packet> due;
  int64_t t = 0;
  // The lambda holds t by reference, so it uses whatever time the loops below have reached. The
  // due vector is cleared first because TakeDue appends.
  auto take = [&] {
    due.clear();
    stage->TakeDue(t, &due);
    for (const Packet& p : due) out.push_back({IdOf(p), t});
  };
  for (int i = 0; i < count; ++i) {
    // Push and the first TakeDue share the same t, so a packet that is not held gets atMs equal to
    // its push time. Packet i is pushed at i * stepMs, which the delay checks rely on.
    stage->Push({MakePacket(i)}, false, t);
    for (int s = 0; s < stepMs; ++s, ++t) take();
  }
  // INT64_MAX from NextDueMs means that nothing is held. The guard ends the loop after 100000 ms
  // of test time, so a stage that never empties gives a failure below and not a hang.
  for (int guard = 0; stage->NextDueMs() != INT64_MAX && guard < 100000; ++guard, ++t) take();
  EXPECT_EQ(stage->NextDueMs(), INT64_MAX);
  return out;
}

std::vector<uint32_t> Ids(const std::vector<Out>& out) {
  std::vector<uint32_t> ids;
  for (const Out& o : out) ids.push_back(o.id);
  return ids;
}

TEST(FaultStage, WithoutFaultsPacketsPassAtOnceInOrder) {
  FaultStage stage{FaultSettings{}};
  // The second argument marks the packets of one push as a single video frame; the push after it
  // carries a packet that is not part of a frame.
  stage.Push({MakePacket(0, 1), MakePacket(1, 1), MakePacket(2, 1)}, true, 500);
  stage.Push({MakePacket(3)}, false, 500);
  // A packet without delay is due at its push time. It still waits in the stage until TakeDue is
  // called.
  EXPECT_EQ(stage.NextDueMs(), 500);
  std::vector<Packet> out;
  stage.TakeDue(500, &out);
  ASSERT_EQ(out.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], MakePacket(i, i < 3 ? 1 : 0));
  EXPECT_EQ(stage.NextDueMs(), INT64_MAX);
  EXPECT_EQ(stage.HeldCount(), 0u);
  FaultStage::Counters c = stage.Stats();
  EXPECT_EQ(c.in, 4u);
  EXPECT_EQ(c.sent, 4u);
  EXPECT_EQ(c.lost + c.duplicated + c.reordered + c.delayed + c.framesLost, 0u);
}

TEST(FaultStage, LossRateFollowsTheSetting) {
  for (double percent : {0.0, 1.0, 10.0, 50.0}) {
    FaultSettings s;
    s.lossPercent = percent;
    // A fixed seed makes the run repeatable, so the tolerance below cannot fail now and then by
    // chance.
    s.seed = 11;
    FaultStage stage(s);
    std::vector<uint32_t> ids = Ids(RunStream(&stage, 10000));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << percent;
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a packet came twice";
    // The share of 10000 packets in percent: with 9000 arrivals, 1000 / 100 gives 10.
    double lostPercent = (10000.0 - ids.size()) / 100.0;
    // At 50 percent the standard deviation over 10000 independent losses is 0.5 points, so 1.0 is
    // only two of them. Another seed or another use of the random source may need a wider margin.
    EXPECT_NEAR(lostPercent, percent, 1.0) << percent;
    EXPECT_EQ(stage.Stats().lost, 10000 - ids.size());
    EXPECT_EQ(stage.Stats().sent, ids.size());
  }
}

TEST(FaultStage, FrameLossRemovesWholeFramesOnly) {
  FaultSettings s;
  s.frameLossPercent = 30;
  FaultStage stage(s);
  std::map<uint32_t, int> piecesOf;  // frame id -> packets pushed
  std::vector<Packet> out;
  uint32_t id = 0;
  int otherPackets = 0;
  const int kFrames = 3000;
  for (uint32_t frame = 1; frame <= kFrames; ++frame) {
    // Frame sizes run from 1 to 6 packets, so both single-packet frames and long ones take part.
    uint8_t pieces = 1 + frame % 6;  // the last piece stands for the XOR parity piece
    std::vector<Packet> packets;
    for (uint8_t k = 0; k < pieces; ++k) packets.push_back(MakePacket(id++, frame, k, pieces));
    piecesOf[frame] = pieces;
    stage.Push(std::move(packets), true, frame);
    if (frame % 4 == 0) {  // RS parity and audio are not frames
      // A braced list is evaluated left to right, so the two id++ give ids in order. As plain
      // function arguments their order would not be fixed.
      stage.Push({MakePacket(id++), MakePacket(id++)}, false, frame);
      otherPackets += 2;
    }
    // With no delay set, taking at the frame's own time empties the stage after each round.
    stage.TakeDue(frame, &out);
  }
  std::map<uint32_t, int> arrived;
  int others = 0;
  for (const Packet& p : out) {
    if (FrameOf(p) == 0) {
      ++others;
    } else {
      ++arrived[FrameOf(p)];
    }
  }
  EXPECT_EQ(others, otherPackets);
  // A frame that is missing altogether has no entry in arrived, so this loop finds frames that
  // came through only in part.
  for (const auto& [frame, count] : arrived) EXPECT_EQ(count, piecesOf[frame]) << "frame " << frame;
  int framesLost = kFrames - int(arrived.size());
  EXPECT_EQ(stage.Stats().framesLost, uint64_t(framesLost));
  // 3000 frames at 30 percent have a standard deviation of about 0.84 points, so 2.5 is close to
  // three of them.
  EXPECT_NEAR(100.0 * framesLost / kFrames, 30.0, 2.5);
  // Nothing is duplicated or still held, so each packet pushed was either lost or handed out.
  EXPECT_EQ(stage.Stats().lost + out.size(), stage.Stats().in);
}

TEST(FaultStage, PieceLossTakesOneDataPieceOfSomeFrames) {
  FaultSettings s;
  s.pieceLossPercent = 20;
  FaultStage stage(s);
  // Media-like packets: byte 1 the type (2 whole frame, 56 piece, 60 XOR piece), bytes 2-3 a
  // sequence number, byte 4 the frame.
  auto packet = [](int type, uint16_t seq, uint8_t frame) {
    Packet p(20, 0);
    p[1] = static_cast<uint8_t>(type);
    p[2] = static_cast<uint8_t>(seq);
    p[3] = static_cast<uint8_t>(seq >> 8);
    p[4] = frame;
    return p;
  };
  std::map<uint16_t, int> typeOf;
  std::map<uint16_t, uint32_t> frameOf;
  // Sequence numbers serve as map keys and must not wrap. Five frames in a row take 1 + 3 + 4 + 5
  // + 6 = 19 packets, so 2000 frames use 7600 of the 65536 numbers.
  uint16_t seq = 0;
  const int kFrames = 2000;
  int multiPiece = 0;
  std::vector<Packet> out;
  for (int f = 0; f < kFrames; ++f) {
    const int pieces = 1 + f % 5;
    std::vector<Packet> packets;
    for (int k = 0; k < pieces; ++k) {
      const int type = pieces == 1 ? 2 : 56;
      typeOf[seq] = type;
      frameOf[seq] = static_cast<uint32_t>(f);
      // The type and frame were stored under seq before seq++ moves on. The frame byte wraps after
      // 256 frames, so the checks look frames up by sequence number and not by this byte.
      packets.push_back(packet(type, seq++, static_cast<uint8_t>(f)));
    }
    if (pieces > 1) {
      // Counts the frames that can lose a piece. Single-packet frames have type 2 and no data
      // pieces, so they stay out of the rate: 4 of 5 frames, 1600 in all.
      ++multiPiece;
      typeOf[seq] = 60;
      frameOf[seq] = static_cast<uint32_t>(f);
      packets.push_back(packet(60, seq++, static_cast<uint8_t>(f)));
    }
    stage.Push(std::move(packets), true, f);
    stage.TakeDue(f, &out);
  }
  std::set<uint16_t> arrived;
  for (const Packet& p : out) arrived.insert(static_cast<uint16_t>(p[2] | p[3] << 8));
  std::map<uint32_t, int> lostPerFrame;
  for (const auto& [sq, type] : typeOf) {
    if (arrived.count(sq)) continue;
    // A lost whole frame (type 2) or XOR piece (type 60) fails here.
    EXPECT_EQ(56, type) << "only data pieces are lost, sequence " << sq;
    ++lostPerFrame[frameOf[sq]];
  }
  // One lost piece per frame is what a single XOR piece can make good; a second loss in the same
  // frame would be beyond repair.
  for (const auto& [frame, lost] : lostPerFrame) EXPECT_EQ(1, lost) << "frame " << frame;
  // The rate is per frame with several pieces, not per packet. About 320 of the 1600 are expected,
  // and 3 points are three standard deviations.
  EXPECT_NEAR(100.0 * static_cast<double>(lostPerFrame.size()) / multiPiece, 20.0, 3.0);
}

// Lengths of the runs of missing ids among 0..count-1, leaving out a run that reaches the end.
std::vector<int> LossRuns(const std::vector<uint32_t>& ids, int count) {
  std::set<uint32_t> got(ids.begin(), ids.end());
  std::vector<int> runs;
  int run = 0;
  // A run is stored only when a packet that arrived ends it. With ids 0, 3, 4 and a count of 7,
  // ids 1 and 2 give a run of 2, while 5 and 6 reach the end and are left out, since the stream
  // may have cut that burst short.
  for (int i = 0; i < count; ++i) {
    if (!got.count(i)) {
      ++run;
    } else if (run > 0) {
      runs.push_back(run);
      run = 0;
    }
  }
  return runs;
}

TEST(FaultStage, BurstsLoseTheirLengthInARow) {
  for (int length : {3, 7, 40}) {
    FaultSettings s;
    s.burstLength = length;
    s.burstPercent = 0.5;
    s.seed = 5;
    FaultStage stage(s);
    std::vector<int> runs = LossRuns(Ids(RunStream(&stage, 20000)), 20000);
    // Without enough runs the loop below would check little or nothing and still pass.
    ASSERT_GE(runs.size(), 10u) << length;
    int exact = 0;
    for (int run : runs) {
      // A burst that starts right after another merges with it into one run, so a length of 3 may
      // also show as 6 or 9. A run that is no multiple means a burst was cut short or stretched.
      EXPECT_EQ(run % length, 0) << "run of " << run << " with bursts of " << length;
      // Adds 1 for a run of a single burst. More than half must be of this kind, or merged runs
      // could hide a wrong burst length.
      exact += run == length;
    }
    EXPECT_GT(exact, int(runs.size()) / 2) << length;
  }
}

TEST(FaultStage, BurstPercentAloneLosesNothing) {
  FaultSettings s;
  // burstLength stays 0, so a burst that starts has no packets to take.
  s.burstPercent = 50;
  FaultStage stage(s);
  EXPECT_EQ(RunStream(&stage, 1000).size(), 1000u);
}

TEST(FaultStage, DropNextPacketsLosesExactlyThoseAcrossPushes) {
  FaultStage stage{FaultSettings{}};
  std::vector<Packet> out;
  stage.Push({MakePacket(0)}, false, 0);
  // Packet 0 is already in the stage and is not touched. The count of 4 then spans two pushes and
  // takes packets 1 to 4.
  stage.DropNextPackets(4);
  stage.Push({MakePacket(1), MakePacket(2), MakePacket(3)}, true, 1);
  stage.Push({MakePacket(4), MakePacket(5), MakePacket(6)}, false, 2);
  stage.Push({MakePacket(7)}, false, 3);
  // Two calls before the next push add up, so packets 8 and 9 are lost; a call that replaced the
  // count would lose only 8. With the four from before, the loss counter reaches 6.
  stage.DropNextPackets(1);
  stage.DropNextPackets(1);
  stage.Push({MakePacket(8), MakePacket(9), MakePacket(10)}, false, 4);
  stage.TakeDue(4, &out);
  std::vector<uint32_t> ids;
  for (const Packet& p : out) ids.push_back(IdOf(p));
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 5, 6, 7, 10}));
  EXPECT_EQ(stage.Stats().lost, 6u);
  // Packets 1 to 3 were a whole frame, but they fell to the packet count, which does not count as
  // a lost frame.
  EXPECT_EQ(stage.Stats().framesLost, 0u);
}

TEST(FaultStage, DropNextFramesSkipsOtherPackets) {
  FaultStage stage{FaultSettings{}};
  stage.DropNextFrames(2);
  std::vector<Packet> out;
  uint32_t id = 0;
  for (uint32_t frame = 1; frame <= 4; ++frame) {
    // Each frame has three packets, so two dropped frames make the 6 in the loss counter. The
    // audio packets neither use up the count nor get lost.
    stage.Push({MakePacket(id++, frame), MakePacket(id++, frame), MakePacket(id++, frame)}, true, frame);
    stage.Push({MakePacket(id++)}, false, frame);  // audio between frames
  }
  stage.TakeDue(4, &out);
  std::vector<uint32_t> frames;
  for (const Packet& p : out) frames.push_back(FrameOf(p));
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 0, 3, 3, 3, 0, 4, 4, 4, 0}));
  EXPECT_EQ(stage.Stats().framesLost, 2u);
  EXPECT_EQ(stage.Stats().lost, 6u);
}

TEST(FaultStage, ReorderingHoldsPacketsBackWithinTheWindow) {
  FaultSettings s;
  s.reorderPercent = 20;
  s.reorderWindowMs = 50;
  FaultStage stage(s);
  std::vector<Out> out = RunStream(&stage, 5000);
  ASSERT_EQ(out.size(), 5000u);
  std::vector<uint32_t> ids = Ids(out);
  std::vector<uint32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  // After sorting, place i must hold id i. This rules out both losses and copies in one check.
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(sorted[i], i) << "every packet leaves once";
  int overtaken = 0;
  uint32_t highest = 0;
  for (const Out& o : out) {
    int64_t pushedAt = o.id;  // one packet per millisecond
    EXPECT_GE(o.atMs, pushedAt);
    EXPECT_LE(o.atMs, pushedAt + 50) << "packet " << o.id;
    // Counts packets that leave after one with a higher id. Packets that leave in the same
    // millisecond count too, because out keeps the order of departure.
    if (o.id < highest) ++overtaken;
    highest = std::max(highest, o.id);
  }
  // About 1000 of the 5000 packets are held back, and at least half of them should really be
  // overtaken.
  EXPECT_GT(overtaken, 500);
  // The counter as a percentage of 5000 packets: 1000 / 50 gives 20.
  EXPECT_NEAR(stage.Stats().reordered / 50.0, 20.0, 2.0);

  // The window stays at 50 ms, so this shows that a window without a reorder percentage holds
  // nothing back.
  s.reorderPercent = 0;
  FaultStage inOrder(s);
  for (const Out& o : RunStream(&inOrder, 2000)) ASSERT_EQ(o.atMs, int64_t(o.id)) << "held back";
}

TEST(FaultStage, LateTakeMergesHeldPacketsByTimeThenPushOrder) {
  FaultSettings holdAll;
  holdAll.reorderPercent = 100;
  holdAll.reorderWindowMs = 1;  // every packet held exactly 1 ms
  FaultStage stage(holdAll);
  stage.Push({MakePacket(0)}, false, 0);  // due at 1
  // Packet 0 keeps its due time of 1, because new settings do not touch packets already held.
  stage.Set(FaultSettings{});
  stage.Push({MakePacket(1)}, false, 0);  // due at 0, overtakes packet 0
  stage.Push({MakePacket(2)}, false, 1);  // due at 1, pushed after packet 0
  EXPECT_EQ(stage.NextDueMs(), 0);
  std::vector<Packet> out;
  // One late call has to merge three packets. Packet 1 is due at 0 and goes first; packets 0 and 2
  // are both due at 1, and the tie goes to the one pushed first.
  stage.TakeDue(5, &out);
  std::vector<uint32_t> ids;
  for (const Packet& p : out) ids.push_back(IdOf(p));
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(stage.Stats().reordered, 1u);
}

TEST(FaultStage, DuplicationRateFollowsTheSetting) {
  for (double percent : {0.0, 5.0, 30.0}) {
    FaultSettings s;
    s.duplicatePercent = percent;
    s.seed = 3;
    FaultStage stage(s);
    std::vector<uint32_t> ids = Ids(RunStream(&stage, 10000));
    // Equal neighbours count as sorted, so a copy is allowed next to its original but not after a
    // later packet.
    ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // The set drops the copies, and all 10000 ids must still be there. Whatever exceeds 10000 is
    // then the number of copies.
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 10000u);
    size_t copies = ids.size() - 10000;
    EXPECT_NEAR(copies / 100.0, percent, 1.0) << percent;
    EXPECT_EQ(stage.Stats().duplicated, copies);
    EXPECT_EQ(stage.Stats().sent, ids.size());
  }
}

TEST(FaultStage, FixedDelayIsExact) {
  FaultSettings s;
  s.delayMs = 120;
  FaultStage stage(s);
  std::vector<Packet> out;
  stage.Push({MakePacket(0), MakePacket(1)}, true, 1000);
  stage.Push({MakePacket(2)}, false, 1030);
  EXPECT_EQ(stage.NextDueMs(), 1120);
  // One millisecond early gives nothing: packets pushed at 1000 are due at 1000 + 120 = 1120.
  stage.TakeDue(1119, &out);
  EXPECT_TRUE(out.empty());
  stage.TakeDue(1120, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(IdOf(out[1]), 1u);
  EXPECT_EQ(stage.NextDueMs(), 1150);
  // TakeDue appends to out, so a size that stays at 2 means nothing new left before 1150.
  stage.TakeDue(1149, &out);
  EXPECT_EQ(out.size(), 2u);
  stage.TakeDue(1150, &out);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(stage.Stats().delayed, 3u);
}

TEST(FaultStage, JitterStaysInBoundsAndKeepsOrder) {
  FaultSettings s;
  s.delayMs = 10;
  s.jitterMs = 40;
  FaultStage stage(s);
  // Packets come 5 ms apart while the jitter reaches 40 ms, so independent due times would often
  // cross. The order check below is only worth something because of that.
  std::vector<Out> out = RunStream(&stage, 3000, 5);
  ASSERT_EQ(out.size(), 3000u);
  std::set<int64_t> extras;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].id, i) << "order changed";
    int64_t extra = out[i].atMs - int64_t(i) * 5;
    EXPECT_GE(extra, 10);
    // Waiting for an earlier packet cannot break this limit of 10 + 40, because the earlier
    // packet's own limit lies 5 ms before.
    EXPECT_LE(extra, 50);
    extras.insert(extra);
  }
  // There are 41 possible values, 10 to 50. More than 20 must turn up, which a constant delay
  // within the bounds would not manage.
  EXPECT_GT(extras.size(), 20u) << "jitter hardly varies";
}

TEST(FaultStage, SameSeedGivesTheSameRun) {
  FaultSettings s;
  s.lossPercent = 5;
  s.burstLength = 4;
  s.burstPercent = 1;
  s.reorderPercent = 10;
  s.reorderWindowMs = 30;
  s.duplicatePercent = 5;
  s.jitterMs = 20;
  s.seed = 77;
  auto run = [](const FaultSettings& settings) {
    FaultStage stage(settings);
    std::vector<std::pair<uint32_t, int64_t>> r;
    for (const Out& o : RunStream(&stage, 3000, 2)) r.emplace_back(o.id, o.atMs);
    return r;
  };
  auto first = run(s);
  // Each run builds its own stage, so only the settings and the seed can make the two results
  // agree.
  EXPECT_EQ(first, run(s));
  s.seed = 78;
  EXPECT_NE(first, run(s));
  // A new seed given at run time restarts the random source.
  FaultStage reseeded(s);
  s.seed = 77;
  // The stage began with seed 78 and has handled no packet yet. After the change it must match a
  // stage built with 77, both in ids and in times.
  reseeded.Set(s);
  std::vector<std::pair<uint32_t, int64_t>> again;
  for (const Out& o : RunStream(&reseeded, 3000, 2)) again.emplace_back(o.id, o.atMs);
  EXPECT_EQ(first, again);
}

TEST(FaultStage, SetChangesLaterPacketsOnly) {
  FaultStage stage{FaultSettings{}};
  std::vector<Packet> out;
  // These packets are still in the stage when the loss setting arrives. All must survive, since
  // loss is decided in Push and not in TakeDue.
  for (uint32_t i = 0; i < 1000; ++i) stage.Push({MakePacket(i)}, false, 0);
  FaultSettings lossy;
  lossy.lossPercent = 50;
  stage.Set(lossy);
  for (uint32_t i = 1000; i < 3000; ++i) stage.Push({MakePacket(i)}, false, 0);
  stage.TakeDue(0, &out);
  size_t early = std::count_if(out.begin(), out.end(), [](const Packet& p) { return IdOf(p) < 1000; });
  EXPECT_EQ(early, 1000u);
  EXPECT_NEAR(double(out.size() - early) / 2000.0, 0.5, 0.03);

  // A held packet keeps its time after a change; later packets get the new one.
  FaultSettings delayed;
  delayed.delayMs = 100;
  FaultStage stage2(delayed);
  out.clear();
  stage2.Push({MakePacket(0)}, false, 0);
  delayed.delayMs = 300;
  stage2.Set(delayed);
  stage2.Push({MakePacket(1)}, false, 10);
  stage2.TakeDue(100, &out);
  ASSERT_EQ(out.size(), 1u);
  // Packet 1 was pushed at 10 with the new delay of 300, so it is due at 310, while packet 0 left
  // at its old time of 100.
  EXPECT_EQ(stage2.NextDueMs(), 310);
  stage2.Set(FaultSettings{});
  EXPECT_EQ(stage2.NextDueMs(), 310);
  // Without a delay a packet still leaves behind the one held before it.
  stage2.Push({MakePacket(2)}, false, 20);
  // Packet 2 has no delay of its own but waits behind packet 1, so at 309 both are still held.
  // They leave together at 310 in push order.
  stage2.TakeDue(309, &out);
  EXPECT_EQ(out.size(), 1u);
  stage2.TakeDue(310, &out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(IdOf(out[1]), 1u);
  EXPECT_EQ(IdOf(out[2]), 2u);
  // With nothing held any more, a packet leaves at its push time again; the wait does not outlast
  // the packets that caused it.
  stage2.Push({MakePacket(3)}, false, 400);
  stage2.TakeDue(400, &out);
  EXPECT_EQ(out.size(), 4u);
}

TEST(FaultStage, HeldPacketsAreBounded) {
  FaultSettings s;
  s.delayMs = 10000;
  s.reorderPercent = 50;
  s.reorderWindowMs = 5000;
  FaultStage stage(s);
  const uint32_t kPushed = FaultStage::kMaxHeld + 2500;
  std::vector<Packet> out;
  for (uint32_t i = 0; i < kPushed; ++i) {
    // Ten packets share each millisecond, so the ids below 10000 were pushed in the first 1000 ms.
    int64_t now = i / 10;
    stage.Push({MakePacket(i)}, false, now);
    if (i >= FaultStage::kMaxHeld) {
      // A push beyond the limit makes a held packet due now, and the TakeDue that follows must
      // bring the count back to the limit.
      EXPECT_EQ(stage.NextDueMs(), now);  // pushed out: due at once
    }
    stage.TakeDue(now, &out);
    ASSERT_LE(stage.HeldCount(), FaultStage::kMaxHeld);
  }
  // One packet is forced out for each push over the limit, so 2500 extra pushes give 2500 packets,
  // and none has left by its own delay yet.
  EXPECT_EQ(out.size(), 2500u);
  // The ones pushed out early are from the first second, not the newest.
  size_t fromFirstSecond =
      std::count_if(out.begin(), out.end(), [](const Packet& p) { return IdOf(p) < 10000; });
  EXPECT_EQ(fromFirstSecond, out.size());
  // The latest time that is not the "nothing held" value of NextDueMs. All remaining packets come
  // out, so the limit sends packets early but loses none.
  stage.TakeDue(INT64_MAX - 1, &out);
  EXPECT_EQ(out.size(), kPushed);
  EXPECT_EQ(stage.Stats().sent, kPushed);
}

}  // namespace
