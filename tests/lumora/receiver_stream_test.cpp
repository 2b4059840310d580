// The receiver driven packet by packet (no worker) with the tick and the local clock under the
// test's control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/MMTimerMgr.h"
#include "player_log_capture.h"
#include "receiver_fixture.h"

namespace {

using rxtest::AudioPacket;
using rxtest::Bytes;
using rxtest::FakeTickScope;
using rxtest::Harness;
using rxtest::kAudio;
using rxtest::Payload;
using rxtest::Piece;
using rxtest::Tw;
using rxtest::TwPlus;
using rxtest::WholeFrame;

// A base well inside the hour: the frame times built from it run from 2 s before to about 39
// minutes after, so none of them crosses the hour wrap.
constexpr uint32_t kT = Tw(20, 0, 0);

// Moves the local clock so that the receiver's stream clock reads streamTime.
void SetStreamNow(Harness& h, uint32_t streamTime) {
  // The stream clock is the local clock plus the offset, so the offset is subtracted here. Call
  // this after the first frame has been fed, because that frame teaches the receiver its offset
  // and a later change would move the stream clock again.
  h.local = TwPlus(streamTime, -h.rx.ClockOffset());
}

// Feeds one video frame at time t and releases it, so that t becomes the last released time.
void ReleaseOneVideo(Harness& h, uint32_t t, uint32_t seq) {
  // Needs an empty render list, as it ends by checking that nothing is queued. A failed ASSERT
  // leaves only this helper, and the calling test runs on.
  ASSERT_EQ(h.Feed(WholeFrame(seq, t, Payload(100, 1))), kMediaOk);
  // 5000 ms is beyond the release threshold of every latency the callers set, so a single tick is
  // enough.
  SetStreamNow(h, TwPlus(t, 5000));
  const size_t before = h.Frames().size();
  h.rx.Tick();
  ASSERT_EQ(h.Frames().size(), before + 1);
  ASSERT_EQ(h.rx.QueuedFrames(), 0);
}

// With latency 1000 video is paced by the tick rather than by the stream clock, so the local clock
// is never moved here. The wait is the frame gap scaled by latency over queued span.
TEST(ReceiverPacedRelease, NextVideoFrameFollowsAfterItsShareOfTheSpan) {
  FakeTickScope tick(0xFFFFFFF0u);  // the release crosses the tick wrap
  Harness h;
  h.SetLatency(1000);
  // 51 frames 40 ms apart: once the first is out the queued span is 2000 ms.
  for (uint32_t i = 0; i <= 50; ++i)
    ASSERT_EQ(h.Feed(WholeFrame(i, TwPlus(kT, 40 * i), Payload(50, i))), kMediaOk);
  ASSERT_EQ(h.rx.QueuedFrames(), 51);

  h.rx.Tick();
  ASSERT_EQ(h.Frames().size(), 1u) << "the first video frame goes at once";
  EXPECT_EQ(h.Frames()[0].timeWord, kT);
  // The first release was at tick 0xFFFFFFF0. 19 ms later the tick has wrapped to 3, so the
  // elapsed time comes out right only as an unsigned difference; at 4 the 20 ms are full.
  tick.Advance(19);
  h.rx.Tick();
  EXPECT_EQ(h.Frames().size(), 1u);
  tick.Advance(1);
  h.rx.Tick();
  ASSERT_EQ(h.Frames().size(), 2u) << "ratio 1000/2000 x gap 40 = 20 ms after the previous";
  EXPECT_EQ(h.Frames()[1].timeWord, TwPlus(kT, 40));
  EXPECT_EQ(h.Frames()[1].sequence, 1u);
}

// One tick may release several audio frames: the count falls 5, 4, 3 and stops at 2, giving 3
// releases. The second tick finds 2 queued and releases nothing, whatever time has passed.
TEST(ReceiverPacedRelease, AudioFollowsTheQueuedAudioCount) {
  FakeTickScope tick(1000);
  Harness h;
  h.SetLatency(40);  // audio is due while more than 2 are queued
  std::vector<rxtest::AudioUnit> units;
  for (uint32_t i = 0; i < 5; ++i) units.push_back({TwPlus(kT, 20 * i), Payload(32, i)});
  h.Feed(AudioPacket(7, units));
  ASSERT_EQ(h.rx.QueuedFrames(), 5);
  h.rx.Tick();
  EXPECT_EQ(h.Frames().size(), 3u);
  EXPECT_EQ(h.rx.QueuedFrames(), 2);
  h.rx.Tick();
  EXPECT_EQ(h.Frames().size(), 3u);
}

// At latencies 1001 and 2001 audio is due 500 ms before video would be. At 50 that subtraction
// would go below zero, and audio has a threshold of 300 ms instead, later than video's 50.
TEST(ReceiverClockRelease, FramesGoOnceTheStreamClockIsTheThresholdPastThem) {
  struct Case {
    const char* name;
    int latency;
    bool audio;
    int32_t dueAfterMs;
  } cases[] = {
      {"video, latency 1001", 1001, false, 1001}, {"audio, latency 1001", 1001, true, 501},
      {"audio, local mode", 50, true, 300},       {"video, local mode", 50, false, 50},
      {"audio, latency 2001", 2001, true, 1501},
  };
  for (const auto& c : cases) {
    FakeTickScope tick(1000);
    Harness h;
    h.SetLatency(c.latency);
    // The codec travels in the time word from bit 22 up. It stays in the released time word and is
    // also handed out by itself as extra, which is why the audio checks expect both.
    const uint32_t codec = 2u << 22;
    if (c.audio) {
      h.Feed(AudioPacket(33, {{kT | codec, Payload(20, 9)}}, 0x7B0C0A));
    } else {
      h.Feed(WholeFrame(44, kT, Payload(70, 3), true, 0x7B0C0A));
    }
    ASSERT_EQ(h.rx.QueuedFrames(), 1) << c.name;
    // One millisecond short of the threshold must release nothing, and the exact threshold must
    // release the frame, so the comparison includes equality.
    SetStreamNow(h, TwPlus(kT, c.dueAfterMs - 1));
    h.rx.Tick();
    EXPECT_EQ(h.Frames().size(), 0u) << c.name;
    SetStreamNow(h, TwPlus(kT, c.dueAfterMs));
    h.rx.Tick();
    ASSERT_EQ(h.Frames().size(), 1u) << c.name;
    const rxtest::Released r = h.Frames()[0];
    EXPECT_EQ(r.kind, c.audio ? kDataAudioFrame : kDataVideoFrame) << c.name;
    EXPECT_EQ(r.timeWord, c.audio ? (kT | codec) : kT) << c.name << ": bit 31 is cleared";
    EXPECT_EQ(r.dateWord, 0x7B0C0Au) << c.name;
    EXPECT_EQ(r.sequence, c.audio ? 33u : 44u) << c.name;
    EXPECT_EQ(r.extra, c.audio ? 2u : 1u) << c.name << ": codec for audio, marker flag for video";
    EXPECT_EQ(r.data, c.audio ? Payload(20, 9) : Payload(70, 3)) << c.name;
    EXPECT_EQ(h.rx.AssembledFramesOut(), 0) << c.name << ": relay mode frees the frame";
  }
}

// The stream clock stands at the first frame's own time, so by the clock rule none of the three
// would be due for another 1001 ms. The play interval sets that rule aside, and one tick releases
// them all.
TEST(ReceiverClockRelease, OneFramePerTickMakesEveryFrameDue) {
  FakeTickScope tick(1000);
  Harness h;
  h.SetLatency(1001);
  h.rx.SetPlayInterval(40);
  for (uint32_t i = 0; i < 3; ++i) h.Feed(WholeFrame(i, TwPlus(kT, 40 * i), Payload(10, i)));
  SetStreamNow(h, kT);
  h.rx.Tick();
  EXPECT_EQ(h.Frames().size(), 3u) << "without a video decoder nothing ends the visit";
  // The interval also sets the period of a timer manager that receivers share, as ReceiverTimer
  // shows, so the 40 must not carry over to later tests.
  h.rx.SetPlayInterval(0);
}

// kStale is older than the last release and is refused. kFresh and kFill are slightly newer and
// are accepted alike; the two names only tell the table's reader what the frames are for. kLate
// lies at least three latencies ahead of the release.
enum class Step { kStale, kFresh, kFill, kLate };

// The 125th counted failure triggers a re-sync. With an odd latency a good frame clears the count,
// so 124 + 1 failures around it do nothing; with 1000 the count survives and the same pattern
// re-syncs. A frame too far ahead fails only when more than 50 frames are already queued, and it
// is queued all the same.
TEST(ReceiverAcceptTest, RepeatedFailuresResyncTheRelease) {
  struct Case {
    const char* name;
    int latency;
    std::vector<std::pair<Step, int>> pattern;
    bool resync;
    int failedLines;  // "out list length" lines
  } cases[] = {
      {"odd latency, 125 out-of-date", 1001, {{Step::kStale, 125}}, true, 0},
      {"even latency, 125 out-of-date", 1000, {{Step::kStale, 125}}, true, 0},
      {"odd latency, a good frame resets the count",
       1001,
       {{Step::kStale, 124}, {Step::kFresh, 1}, {Step::kStale, 1}},
       false,
       0},
      {"even latency, a good frame leaves the count",
       1000,
       {{Step::kStale, 124}, {Step::kFresh, 1}, {Step::kStale, 1}},
       true,
       0},
      {"odd latency, frames too far ahead of a long list",
       1001,
       {{Step::kFill, 51}, {Step::kLate, 125}},
       true,
       125},
      {"odd latency, too far ahead but a short list", 1001, {{Step::kFill, 50}, {Step::kLate, 1}}, false, 0},
      {"local mode flushes on re-sync", 50, {{Step::kFresh, 3}, {Step::kStale, 125}}, true, 0},
  };
  for (const auto& c : cases) {
    FakeTickScope tick(1000);
    PlayerLogCapture log;
    Harness h;
    h.SetLatency(c.latency);
    // Without a released frame there is no time to be older than, and the stale steps would be
    // accepted.
    ReleaseOneVideo(h, kT, 1);
    log.Clear();

    uint32_t seq = 100;
    int stale = 0, ahead = 0, queued = 0;
    for (const auto& [step, count] : c.pattern) {
      for (int i = 0; i < count; ++i, ++seq) {
        uint32_t t = 0;
        switch (step) {
          case Step::kStale:
            // Steps back 1 ms per frame: kT - 1, kT - 2 and so on. stale also serves as the
            // expected number of discard lines.
            t = TwPlus(kT, -1 - stale++);
            break;
          case Step::kFresh:
          case Step::kFill:
            t = TwPlus(kT, 10 + ahead++);
            ++queued;
            break;
          case Step::kLate:
            // ahead keeps growing across steps, so after 51 fill frames the first late one is 3 *
            // 1001 + 51 = 3054 ms past the release. The times stay distinct and rising.
            t = TwPlus(kT, 3 * c.latency + ahead++);
            ++queued;
            break;
        }
        h.Feed(WholeFrame(seq, t, Payload(20, static_cast<uint8_t>(seq))));
      }
    }
    EXPECT_EQ(log.Count("re sync time"), c.resync ? 1 : 0) << c.name;
    if (c.resync) {
      EXPECT_EQ(log.LevelOf("re sync time"), 3) << c.name;
    }
    EXPECT_EQ(log.CountPrefix("Discard out-of-date sequence = "), stale) << c.name;
    EXPECT_EQ(log.CountPrefix("out list length = "), c.failedLines) << c.name;
    // Only local mode (latency 50) empties the render list on a re-sync; at 1000 and 1001 the
    // queued frames stay.
    const bool flushed = c.resync && c.latency == 50;
    EXPECT_EQ(h.rx.QueuedFrames(), flushed ? 0 : queued) << c.name;

    // After a re-sync the release history is gone: an old frame is taken again.
    log.Clear();
    // 500 ms before the release is older than any stale step, which reach back 125 ms at most. It
    // is accepted only if the release time has been forgotten.
    h.Feed(WholeFrame(999, TwPlus(kT, -500), Payload(20, 1)));
    EXPECT_EQ(log.CountPrefix("Discard out-of-date sequence = 999"), c.resync ? 0 : 1) << c.name;
    EXPECT_EQ(h.rx.QueuedFrames(), (flushed ? 0 : queued) + (c.resync ? 1 : 0)) << c.name;
  }
}

TEST(ReceiverAcceptTest, LogsTheDiscardedAndTheFailedFrames) {
  FakeTickScope tick(1000);
  PlayerLogCapture log;
  Harness h;
  h.SetLatency(1001);
  ReleaseOneVideo(h, kT, 1);
  h.Feed(WholeFrame(5, TwPlus(kT, -40), Payload(33, 1)));
  const std::string discard =
      "Discard out-of-date sequence = 5, timestamp = " + std::to_string(TwPlus(kT, -40)) +
      ", Len = 33, rendertime = " + std::to_string(kT);
  EXPECT_EQ(log.Count(discard), 1);
  EXPECT_EQ(log.LevelOf(discard), 0);
  EXPECT_EQ(h.rx.GetStats().lost, 1u);
  for (uint32_t i = 0; i < 51; ++i) h.Feed(WholeFrame(10 + i, TwPlus(kT, 10 + i), Payload(20, 1)));
  // 3003 is exactly three times the latency of 1001 after the release, and 51 frames are queued,
  // so both conditions for a failure are just met.
  h.Feed(WholeFrame(70, TwPlus(kT, 3003), Payload(20, 1)));
  // The out-of-date frame counted one failure; the 51 good frames after it reset the count.
  EXPECT_EQ(log.Count("out list length = 51, failed count = 1, diff = 3003, fps = 0.000000"), 1);
  EXPECT_EQ(log.LevelOf("out list length = 51, failed count = 1, diff = 3003, fps = 0.000000"), 0);
}

TEST(ReceiverFlush, EmptiesQueuesAndForgetsTheReleaseHistory) {
  FakeTickScope tick(1000);
  Harness h;
  h.SetLatency(1001);
  ReleaseOneVideo(h, kT, 1);
  h.Feed(WholeFrame(2, TwPlus(kT, 40), Payload(20, 2)));
  h.Feed(AudioPacket(3, {{TwPlus(kT, 50), Payload(20, 3)}}));
  ASSERT_EQ(h.rx.QueuedFrames(), 2);
  ASSERT_EQ(h.rx.AssembledFramesOut(), 2);
  // Two packets still waiting in the input queue.
  for (int i = 0; i < 2; ++i) {
    // Queued without a call to Process, so the packets are still in the input queue when the reset
    // comes. The reset has to hand them back itself, which adds 2 to buffersDone.
    MediaBuffer* b = h.pool.Take();
    b->length = 20;
    ASSERT_EQ(h.rx.EmptyThisBuffer(b), kMediaOk);
  }
  // Shows that the clock had been learnt, so that the 0 after the reset means it was cleared.
  ASSERT_NE(h.rx.ClockOffset(), 0);
  const int done = h.buffersDone.load();

  EXPECT_EQ(h.rx.SendCommand(kCmdReset, 0), kMediaOk);
  EXPECT_EQ(h.rx.QueuedFrames(), 0);
  EXPECT_EQ(h.rx.AssembledFramesOut(), 0);
  EXPECT_TRUE(h.rx.InputQueue().Empty());
  EXPECT_EQ(h.buffersDone.load(), done + 2);
  EXPECT_EQ(h.rx.ClockOffset(), 0);

  // The next frame is taken whatever its time, learns the clock anew and, with no video
  // released, goes at the first tick the clock allows.
  h.local = Tw(30, 0, 0);
  // This is 2 s older than the frame released before the reset and would be discarded as out of
  // date if the release time were still held.
  h.Feed(WholeFrame(4, TwPlus(kT, -2000), Payload(20, 4)));
  EXPECT_EQ(h.rx.QueuedFrames(), 1);
  EXPECT_EQ(h.rx.ClockOffset(), -602000) << "19:58.000 learnt against 30:00.000";
  // All packet buffers are free although a frame is still queued, so a queued frame holds its own
  // data and not the packet it came in.
  EXPECT_EQ(h.pool.FreeCount(), h.pool.MadeCount());
}

// A partial frame is dropped when it is older than the last release and at least 3 * 101 = 303 ms
// behind the stream clock. In the first case the age is 203 + 100 = 303; in the second it is 302,
// and the frame stays.
TEST(ReceiverTimeoutSweep, DropsPartialFramesThatCanNoLongerBeShown) {
  struct Case {
    const char* name;
    bool releaseFirst;
    int32_t nodeFromRelease;  // node time minus the released time
    int32_t nowFromRelease;   // stream clock at the sweep minus the released time
    bool dropped;
  } cases[] = {
      {"older than the release, 3 x latency old", true, -100, 203, true},
      {"older than the release, not old enough", true, -100, 202, false},
      {"newer than the release", true, 10, 5000, false},
      // Minute 59 against a cleared release time (00:00.000) would count as older.
      {"nothing released yet", false, 39 * 60000 + 500, 39 * 60000 + 5500, false},
  };
  for (const auto& c : cases) {
    FakeTickScope tick(1000);
    PlayerLogCapture log;
    Harness h;
    h.SetLatency(101);
    if (c.releaseFirst) ReleaseOneVideo(h, kT, 1);
    const uint32_t nodeTime = TwPlus(kT, c.nodeFromRelease);
    const Bytes payload = Payload(300, 5);
    // Flag 1 opens the frame and no piece with flag 2 ever closes it, so it stays under assembly
    // until a sweep removes it.
    h.Feed(Piece(50, nodeTime, 1, payload.data(), payload.size()));
    ASSERT_EQ(h.rx.FramesUnderAssembly(), 1u) << c.name;
    const int done = h.buffersDone.load();
    SetStreamNow(h, TwPlus(kT, c.nowFromRelease));
    // Enough ticks to reach a sweep. Only the tick advances in the loop; the local clock stands
    // still, so the frame's age remains the one the case set.
    for (int i = 0; i < CStreamReceiver::kTicksPerReport; ++i) {
      tick.Advance(10);
      h.rx.Tick();
    }
    const std::string line =
        "Discard timeout sequence = 50, timestamp = " + std::to_string(nodeTime) + ", Len = 300";
    EXPECT_EQ(log.Count(line), c.dropped ? 1 : 0) << c.name;
    EXPECT_EQ(h.rx.FramesUnderAssembly(), c.dropped ? 0u : 1u) << c.name;
    EXPECT_EQ(h.buffersDone.load(), done + (c.dropped ? 1 : 0)) << c.name << ": the piece's packet goes back";
    EXPECT_EQ(h.rx.GetStats().lost, c.dropped ? 1u : 0u) << c.name;
  }
}

// 10 frames in 2.5 s give 4 per second, and 200 give 80. The event reports the full 80 while the
// stored estimate stops at 60; a period without frames sends no event.
TEST(ReceiverFrameRate, ReportedEvery250TicksAndCappedAt60) {
  struct Case {
    int frames;
    bool reported;
    float fps;
    float estimate;
  } cases[] = {{10, true, 4.0f, 4.0f}, {200, true, 80.0f, 60.0f}, {0, false, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    FakeTickScope tick(5000);
    Harness h;  // the first period starts now
    h.SetLatency(1001);
    for (int i = 0; i < c.frames; ++i)
      h.Feed(WholeFrame(static_cast<uint32_t>(i), TwPlus(kT, 10 * i), Payload(10, static_cast<uint8_t>(i))));
    // The last frame lies at most 1990 ms after kT, so 10 s puts every frame past its 1001 ms
    // threshold and all are released within the first period.
    SetStreamNow(h, TwPlus(kT, 10000));
    for (int i = 0; i < CStreamReceiver::kTicksPerReport; ++i) {
      tick.Advance(10);
      h.rx.Tick();
    }
    EXPECT_EQ(static_cast<int>(h.Frames().size()), c.frames);
    const std::vector<float> rates = h.FrameRates();
    if (!c.reported) {
      EXPECT_TRUE(rates.empty()) << c.frames;
      continue;
    }
    ASSERT_EQ(rates.size(), 1u) << c.frames;
    EXPECT_FLOAT_EQ(rates[0], c.fps) << c.frames << " frames in 2500 ms";
    EXPECT_FLOAT_EQ(h.rx.FrameRateEstimate(), c.estimate) << c.frames;
  }
}

TEST(ReceiverEvents, QueueLowAfterEveryShortTickAndQueueHighOnALongQueue) {
  FakeTickScope tick(1000);
  Harness h;
  h.SetLatency(1001);
  for (uint32_t i = 0; i < 24; ++i) h.Feed(WholeFrame(i, TwPlus(kT, 40 * i), Payload(10, 1)));
  EXPECT_EQ(h.Events(kInternalQueueHigh), 0);
  h.Feed(WholeFrame(24, TwPlus(kT, 40 * 24), Payload(10, 1)));
  EXPECT_EQ(h.Events(kInternalQueueHigh), 1);
  std::vector<rxtest::AudioUnit> audio;
  for (uint32_t i = 0; i < 50; ++i) audio.push_back({TwPlus(kT, 20 * i), Payload(8, 1)});
  h.Feed(AudioPacket(0, audio));
  // The 25 video frames keep the mark raised, so each of the 50 audio insertions reports it again:
  // 1 + 50 = 51.
  EXPECT_EQ(h.Events(kInternalQueueHigh), 51) << "every insertion while above the mark";
  h.rx.Tick();
  h.rx.Tick();
  EXPECT_EQ(h.Events(kInternalQueueLow), 2);
}

TEST(ReceiverInput, PacketsGoBackWhenNoFrameNeedsThemAnyLonger) {
  FakeTickScope tick(1000);
  PlayerLogCapture log;
  Harness h;
  h.SetLatency(1001);
  int done = 0;
  // Takes the increase since the last check and adds it to a running total, so the calls depend on
  // their order.
  auto expectDone = [&](int more, const char* what) {
    done += more;
    EXPECT_EQ(h.buffersDone.load(), done) << what;
  };

  h.Feed(AudioPacket(1, {{kT, Payload(10, 1)}, {TwPlus(kT, 20), Payload(12, 2)}}));
  EXPECT_EQ(h.rx.QueuedFrames(), 2);
  expectDone(1, "two units, one packet");

  // 2500 bytes are cut into 1042 + 1042 + 416, with flag 1 on the first piece, 0 on the middle one
  // and 2 on the last. The three packets are held until the last arrives and then go back
  // together.
  const Bytes big = Payload(2500, 7);
  h.Feed(Piece(10, TwPlus(kT, 40), 1, big.data(), 1042));
  h.Feed(Piece(11, TwPlus(kT, 40), 0, big.data() + 1042, 1042));
  expectDone(0, "pieces wait for their frame");
  EXPECT_EQ(h.rx.FramesUnderAssembly(), 1u);
  h.Feed(Piece(12, TwPlus(kT, 40), 2, big.data() + 2084, 416));
  expectDone(3, "the frame is complete");
  EXPECT_EQ(h.rx.FramesUnderAssembly(), 0u);
  EXPECT_EQ(h.rx.QueuedFrames(), 3);

  Bytes unknown = WholeFrame(20, TwPlus(kT, 80), Payload(10, 1));
  unknown[1] = 10;
  h.Feed(unknown);
  expectDone(1, "a packet type that is not accepted");

  // Both packets go back, and the refused frame is freed as well: the assembled frames still out
  // equal the 4 queued.
  h.Feed(WholeFrame(21, TwPlus(kT, 80), Payload(10, 1)));
  h.Feed(WholeFrame(21, TwPlus(kT, 80), Payload(10, 1)));
  expectDone(2, "a frame and its duplicate");
  EXPECT_EQ(log.Count("Discard duplicate frame, seq num = 21, len = 10"), 1);
  EXPECT_EQ(h.rx.QueuedFrames(), 4);
  EXPECT_EQ(h.rx.AssembledFramesOut(), 4);

  // Handed over directly instead of through Feed so that the length can exceed the capacity. The
  // packet yields no frame but must still go back, or the pool would run short.
  MediaBuffer* overlong = h.pool.Take();
  overlong->length = overlong->capacity + 1;
  h.rx.EmptyThisBuffer(overlong);
  h.rx.Process();
  expectDone(1, "a length beyond the buffer");
  EXPECT_EQ(h.rx.QueuedFrames(), 4);

  SetStreamNow(h, TwPlus(kT, 5000));
  h.rx.Tick();
  ASSERT_EQ(h.Frames().size(), 4u);
  // Third in time order, after the two audio units at kT and kT + 20. The joined frame carries the
  // sequence of its first piece, 10.
  EXPECT_EQ(h.Frames()[2].data, big);
  EXPECT_EQ(h.Frames()[2].sequence, 10u);
  EXPECT_EQ(h.rx.AssembledFramesOut(), 0);
  EXPECT_EQ(h.pool.FreeCount(), h.pool.MadeCount());
}

TEST(ReceiverParameters, LatencyFromTheParameterAndFromTheStream) {
  Harness h;
  int latency = -1;
  // latency starts at -1, so reading 0 proves that the call wrote the value.
  EXPECT_EQ(h.rx.GetParameter(kParamLatency, &latency), kMediaOk);
  EXPECT_EQ(latency, 0);
  h.SetLatency(1001);
  EXPECT_EQ(h.rx.GetParameter(kParamLatency, &latency), kMediaOk);
  EXPECT_EQ(latency, 1001);
  EXPECT_EQ(h.rx.SetParameter(9, &latency), kMediaBadParameter);
  EXPECT_EQ(h.rx.SetParameter(kParamLatency, nullptr), kMediaBadParameter);

  // Latency class 0 keeps it; classes 1..7 set it.
  h.Feed(WholeFrame(1, kT, Payload(10, 1)));
  EXPECT_EQ(h.rx.Latency(), 1001);
  // The latency class sits in the time word from bit 10 up. Class 4 gives 3000 ms and class 1
  // gives 30, and either replaces the value set by parameter.
  h.Feed(WholeFrame(2, TwPlus(kT, 40) | 4u << 10, Payload(10, 1)));
  EXPECT_EQ(h.rx.Latency(), 3000);
  h.Feed(WholeFrame(3, TwPlus(kT, 80) | 1u << 10, Payload(10, 1)));
  EXPECT_EQ(h.rx.Latency(), 30);
}

TEST(ReceiverTimer, PlayIntervalRetimesTheSharedManager) {
  ASSERT_EQ(MMTimerMgr::TimerThreadSwitch(), 0);
  auto manager = MMTimerMgr::Get(0, CStreamReceiver::kDefaultTickMs);
  Harness a;
  Harness b;
  a.rx.SetPlayInterval(40);
  EXPECT_EQ(a.rx.TickPeriod(), 40);
  EXPECT_TRUE(a.rx.OneFramePerTick());
  EXPECT_EQ(manager->Period(), 40);
  // An interval of 0 means the default of 10 ms and ends one-frame-per-tick. The last call decides
  // the shared period, even though a had asked for 40.
  b.rx.SetPlayInterval(0);
  EXPECT_EQ(b.rx.TickPeriod(), 10);
  EXPECT_FALSE(b.rx.OneFramePerTick());
  EXPECT_EQ(manager->Period(), 10) << "one manager ticks every player's receiver";
}

TEST(ReceiverTimer, StartRegistersForTicksAndStopLeaves) {
  Harness h(/*threaded=*/true);
  ASSERT_EQ(h.rx.SendCommand(kCmdStart, 0), kMediaOk);
  EXPECT_EQ(h.rx.State(), kStateExecuting);
  // Each tick with a short render list reports queue-low; wait (bounded) for a few.
  for (int i = 0; i < 300 && h.Events(kInternalQueueLow) < 3; ++i) plat::SleepMsec(10);
  EXPECT_GE(h.Events(kInternalQueueLow), 3);
  ASSERT_EQ(h.rx.SendCommand(kCmdStop, 0), kMediaOk);
  EXPECT_EQ(h.rx.State(), kStateIdle);
  // Read once the stop has returned. The 60 ms that follow span six default ticks, in which a
  // receiver still registered would report queue-low again.
  const int afterStop = h.Events(kInternalQueueLow);
  plat::SleepMsec(60);
  EXPECT_EQ(h.Events(kInternalQueueLow), afterStop);
}

}  // namespace
