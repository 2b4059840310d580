// A started receiver (with its worker) fed a camera-like stream with losses: the client gets
// every frame byte for byte, in time order, with a lost piece rebuilt from the frame's XOR
// parity and a lost packet rebuilt from the group's Reed-Solomon parity.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "components/MMTimerMgr.h"
#include "player_log_capture.h"
#include "receiver/TimeWord.h"
#include "receiver_fixture.h"

namespace {

using rxtest::Bytes;
using rxtest::Harness;
using rxtest::Payload;
using rxtest::Tw;
using rxtest::TwPlus;

constexpr uint32_t kT = Tw(33, 59, 800);  // the stream crosses a minute
constexpr size_t kPiece = 1042;

struct Expected {
  uint32_t timeWord;
  uint32_t kind;
  Bytes data;
  uint32_t sequence;
};

struct Stream {
  std::vector<Bytes> video;  // every video packet, in sequence order (sequence = index)
  std::vector<Bytes> audio;
  std::vector<size_t> audioAfter;  // the video packet each audio packet follows
  std::vector<Expected> frames;
};

// Twenty video frames 40 ms apart (packets of at most 1056 bytes, the FEC symbol), some cut
// into pieces with an XOR parity piece, and an
// audio frame after every third video frame.
Stream MakeStream() {
  Stream s;
  uint32_t audioSeq = 500;
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t t = TwPlus(kT, static_cast<int32_t>(40 * i));
    const uint32_t first = static_cast<uint32_t>(s.video.size());
    Bytes frame;
    if (i % 4 == 1) {
      frame = Payload(2200 + 97 * i, static_cast<uint8_t>(i));
      std::vector<Bytes> pieces;
      for (size_t at = 0; at < frame.size(); at += kPiece)
        pieces.emplace_back(frame.begin() + static_cast<long>(at),
                            frame.begin() + static_cast<long>(std::min(frame.size(), at + kPiece)));
      for (size_t p = 0; p < pieces.size(); ++p) {
        const int flags = p == 0 ? 1 : (p + 1 == pieces.size() ? 2 : 0);
        s.video.push_back(rxtest::Piece(static_cast<uint32_t>(s.video.size()), t, flags, pieces[p].data(),
                                        pieces[p].size(), false, 0x7B0C0A));
      }
      s.video.push_back(rxtest::XorParity(static_cast<uint32_t>(s.video.size()), t, pieces));
    } else {
      frame = Payload(150 + 45 * i, static_cast<uint8_t>(100 + i));
      if (i == 0) {  // the key frame opens with a sequence parameter set
        frame[0] = frame[1] = frame[2] = 0;
        frame[3] = 1;
        frame[4] = 0x67;
      }
      s.video.push_back(rxtest::WholeFrame(first, t, frame, i == 0, 0x7B0C0A));
    }
    s.frames.push_back({t, kDataVideoFrame, frame, first});
    if (i % 3 == 2) {
      const uint32_t at = TwPlus(t, 5) | 3u << 22;
      const Bytes pcm = Payload(160, static_cast<uint8_t>(200 + i));
      s.audio.push_back(rxtest::AudioPacket(audioSeq, {{at, pcm}}, 0x7B0C0A));
      s.audioAfter.push_back(s.video.size() - 1);
      s.frames.push_back({at, kDataAudioFrame, pcm, audioSeq});
      ++audioSeq;
    }
  }
  std::stable_sort(s.frames.begin(), s.frames.end(), [](const Expected& a, const Expected& b) {
    return timeword::Diff(a.timeWord, b.timeWord) < 0;
  });
  return s;
}

TEST(ReceiverEndToEnd, RepairsLossesAndReleasesEveryFrameInOrder) {
  PlayerLogCapture log;
  const Stream s = MakeStream();

  // Lost: a middle piece (frame 1), a last piece (frame 9), and a whole-frame packet of a
  // complete group of ten that gets a Reed-Solomon parity packet.
  auto pieceOf = [&](uint32_t frameIndex, int which) {
    for (size_t q = 0; q < s.video.size(); ++q) {
      const Bytes& p = s.video[q];
      const uint32_t t =
          static_cast<uint32_t>(p[4]) | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
      if (p[1] == 56 && t == TwPlus(kT, static_cast<int32_t>(40 * frameIndex)) &&
          (which == 0 ? p[13] == 0 : p[13] == 2))
        return q;
    }
    return s.video.size();
  };
  const size_t lostMiddle = pieceOf(1, 0);
  const size_t lostLast = pieceOf(9, 2);
  ASSERT_LT(lostMiddle, s.video.size());
  ASSERT_LT(lostLast, s.video.size());
  size_t rsGroup = 0, lostWhole = s.video.size();
  for (size_t g = 0; (g + 1) * 10 <= s.video.size() && lostWhole == s.video.size(); ++g) {
    if (lostMiddle / 10 == g || lostLast / 10 == g) continue;
    for (size_t q = g * 10; q < g * 10 + 10; ++q) {
      if ((s.video[q][1] & 0xFE) == 2) {
        rsGroup = g;
        lostWhole = q;
        break;
      }
    }
  }
  ASSERT_LT(lostWhole, s.video.size()) << "the stream must hold a full group with a whole frame";
  const std::vector<Bytes> group(s.video.begin() + static_cast<long>(rsGroup * 10),
                                 s.video.begin() + static_cast<long>(rsGroup * 10 + 10));
  const Bytes rsParity = rxtest::RsParity(static_cast<uint32_t>(rsGroup * 10), 10, group);

  Harness h(/*threaded=*/true);
  h.SetLatency(1001);
  ASSERT_EQ(h.rx.SendCommand(kCmdStart, 0), kMediaOk);
  // The test ticks by itself: take the receiver off the shared timer (waits for a running tick).
  MMTimerMgr::Get(0, h.rx.TickPeriod())->Unregister(&h.rx);

  size_t nextAudio = 0;
  for (size_t q = 0; q < s.video.size(); ++q) {
    if (q != lostMiddle && q != lostLast && q != lostWhole) {
      ASSERT_EQ(h.Feed(s.video[q]), kMediaOk);
    }
    if (q == rsGroup * 10 + 9) {
      ASSERT_EQ(h.Feed(rsParity), kMediaOk);
    }
    while (nextAudio < s.audio.size() && s.audioAfter[nextAudio] == q)
      ASSERT_EQ(h.Feed(s.audio[nextAudio++]), kMediaOk);
  }
  const int total = static_cast<int>(s.frames.size());
  for (int i = 0; i < 500 && h.rx.QueuedFrames() < total; ++i) plat::SleepMsec(10);
  if (h.rx.QueuedFrames() != total) {
    for (const auto& l : log.Lines())
      if (l.second.find("Recv") == std::string::npos && l.second.find("About") == std::string::npos)
        ADD_FAILURE() << l.second;
  }
  ASSERT_EQ(h.rx.QueuedFrames(), total);
  // The parity piece of a frame that arrived whole opens a node that never completes.
  const uint64_t parityOnly = 5 - 2;
  EXPECT_EQ(h.rx.FramesUnderAssembly(), parityOnly);

  // Stream clock well past the last frame: everything is due at the next tick.
  h.local = TwPlus(s.frames.back().timeWord & 0x3F3F03FFu, 2000 - h.rx.ClockOffset());
  h.rx.Tick();
  // The timeout sweep (every 250th tick) drops them once they are 3 x latency old.
  h.local = TwPlus(h.local.load(), 3100);
  for (int i = 1; i < CStreamReceiver::kTicksPerReport; ++i) h.rx.Tick();
  EXPECT_EQ(h.rx.FramesUnderAssembly(), 0u);
  EXPECT_EQ(log.CountPrefix("Discard timeout sequence = "), static_cast<int>(parityOnly));
  ASSERT_EQ(h.rx.SendCommand(kCmdStop, 0), kMediaOk);

  const std::vector<rxtest::Released> got = h.Frames();
  ASSERT_EQ(got.size(), s.frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Expected& e = s.frames[i];
    EXPECT_EQ(got[i].kind, e.kind) << i;
    EXPECT_EQ(got[i].timeWord, e.timeWord) << i;
    EXPECT_EQ(got[i].sequence, e.sequence) << i;
    EXPECT_EQ(got[i].dateWord, 0x7B0C0Au) << i;
    EXPECT_TRUE(got[i].data == e.data)
        << "frame " << i << " differs (" << got[i].data.size() << " vs " << e.data.size() << " bytes)";
  }
  EXPECT_EQ(got.front().extra, 1u) << "the key frame carries the marker";

  EXPECT_EQ(log.CountPrefix("Recovery Packet Sequence = " + std::to_string(lostMiddle) + ","), 1);
  EXPECT_EQ(log.CountPrefix("Recovery Packet Sequence = " + std::to_string(lostLast) + ","), 1);
  EXPECT_EQ(log.Count("Feed RS-FEC Recovery Packet Sequence = " + std::to_string(lostWhole) +
                      ", Len = " + std::to_string(s.video[lostWhole].size())),
            1);
  EXPECT_EQ(h.rx.AssembledFramesOut(), 0);
  EXPECT_EQ(h.pool.FreeCount(), h.pool.MadeCount()) << "every packet buffer came back";

  // The counters a relay client reports agree with what happened.
  const CStreamReceiver::Stats stats = h.rx.GetStats();
  size_t videoFrames = 0;
  for (const Expected& e : s.frames) videoFrames += e.kind == kDataVideoFrame;
  EXPECT_EQ(stats.videoReleased, videoFrames);
  EXPECT_EQ(stats.audioReleased, s.frames.size() - videoFrames);
  EXPECT_EQ(stats.xorRepaired, 2u);
  EXPECT_EQ(stats.rsRebuilt, 1u);
  EXPECT_EQ(stats.lost, 0u) << "the parity pieces belonged to frames already released";
}

}  // namespace
