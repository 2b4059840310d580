/*
 * Checks the rules that decide when a queued frame is released and when video must wait for a new
 * sequence start, calling them directly without a running receiver. The release functions get all
 * their input as arguments: the paced rules work from tick distances and queue sizes, the clock
 * rule from a threshold that depends on kind and latency. LossCheck instead carries the expected
 * sequence and the waiting state from frame to frame, so its steps must run in order on one
 * object.
 */
#include <gtest/gtest.h>

#include <string>

#include "player_log_capture.h"
#include "receiver/LossCheck.h"
#include "receiver/ReleasePolicy.h"
#include "receiver_fixture.h"

namespace {

using rxtest::Tw;

// Odd latencies take the clock, and 50 is the one even value in the table that does.
TEST(ReleaseMethod, OddLatencyAndLocalModeUseTheClock) {
  const struct {
    int latency;
    bool clock;
  } cases[] = {{0, false}, {1000, false}, {300, false}, {50, true}, {1001, true}, {1, true}, {51, true}};
  for (const auto& c : cases) EXPECT_EQ(release::UsesClock(c.latency), c.clock) << c.latency;
}

// The wait is the frame gap times latency over span, with the latency raised to at least 500 and a
// span of 0 taken as 500. The first case gives 40 * 1000 / 2000 = 20 ms.
TEST(PacedRelease, VideoWaitsItsShareOfTheQueuedSpan) {
  struct Case {
    const char* name;
    int latency;
    int32_t span;
    int32_t frameGapMs;  // frame time minus last released video time
    bool anyReleased;
    uint32_t dueAfterMs;  // smallest tick distance at which the frame is due
  } cases[] = {
      {"latency 1000, span 2000, 40 ms apart", 1000, 2000, 40, true, 20},
      {"latency below 500 counts as 500", 300, 1000, 40, true, 20},
      {"no span counts as 500", 1000, 0, 40, true, 80},
      {"span 500, latency 2000", 2000, 500, 40, true, 160},
      {"gap capped at 1000", 1000, 1000, 5000, true, 1000},
      {"first video frame is due at once", 1000, 2000, 40, false, 0},
      {"a frame older than the last release is due at once", 1000, 2000, -40, true, 0},
  };
  const uint32_t released = Tw(30, 0, 0);
  for (const auto& c : cases) {
    release::PacedVideo p;
    p.frameTime = rxtest::TwPlus(released, c.frameGapMs);
    // A value of 0 means that no video has been released yet.
    p.lastReleasedVideo = c.anyReleased ? released : 0;
    p.span = c.span;
    p.latency = c.latency;
    // Across the 32-bit tick wrap.
    p.lastReleaseTick = 0xFFFFFFF0u;
    // From 0xFFFFFFF0 a wait of 20 ms ends at tick 4, so only the unsigned difference of the two
    // ticks gives the true distance.
    p.tickNow = p.lastReleaseTick + c.dueAfterMs;
    EXPECT_TRUE(release::PacedVideoDue(p)) << c.name;
    // With a wait of 0, one tick less would wrap to a huge distance instead of testing "too
    // early".
    if (c.dueAfterMs > 0) {
      p.tickNow = p.lastReleaseTick + c.dueAfterMs - 1;
      EXPECT_FALSE(release::PacedVideoDue(p)) << c.name;
    }
  }
}

TEST(PacedRelease, AudioIsDueWhileMoreThanLatencyOver20AreQueued) {
  EXPECT_TRUE(release::PacedAudioDue(1, 0));
  EXPECT_FALSE(release::PacedAudioDue(0, 0));
  EXPECT_FALSE(release::PacedAudioDue(50, 1000));
  // 1000 / 20 is 50, and the queued count must exceed it.
  EXPECT_TRUE(release::PacedAudioDue(51, 1000));
  EXPECT_FALSE(release::PacedAudioDue(1, 39));  // 39 / 20 is 1
  EXPECT_TRUE(release::PacedAudioDue(2, 39));
}

// Video uses the latency itself. For audio, latencies under 300 give 300 and those above give the
// latency less 500, but not below 0: 299 gives 300, 301 gives 0 and 701 gives 201.
TEST(ClockRelease, ThresholdsByKindAndLatency) {
  const struct {
    int latency;
    bool audio;
    int threshold;
  } cases[] = {
      {1001, false, 1001}, {1001, true, 501}, {50, true, 300},  {50, false, 50},
      {299, true, 300},    {301, true, 0},    {701, true, 201}, {1, false, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(release::ClockThreshold(c.audio, c.latency), c.threshold)
        << c.latency << (c.audio ? " audio" : "");
}

TEST(ClockRelease, DueWhenTheClockIsPastTheThresholdOrTheListFloods) {
  EXPECT_FALSE(release::ClockDue(1000, 1001, 0, false));
  EXPECT_TRUE(release::ClockDue(1001, 1001, 0, false));
  // With 500 frames queued a frame is due however far the clock is behind; 499 are not enough.
  EXPECT_TRUE(release::ClockDue(-5000, 1001, 500, false));
  EXPECT_FALSE(release::ClockDue(-5000, 1001, 499, false));
  EXPECT_TRUE(release::ClockDue(-5000, 1001, 0, true));
  // A threshold of 1 also makes the frame due whatever the clock says.
  EXPECT_TRUE(release::ClockDue(-5000, 1, 0, false));
}

struct LossStep {
  uint32_t sequence;
  // Sets how many sequence numbers the frame takes up: 2084 bytes are 2 * 1042 and move the
  // expected sequence by two, 2085 by three, and an empty frame still by one.
  uint32_t length;
  uint8_t byte3;
  uint8_t byte4;
  bool waitingAfter;
  int64_t expectedAfter;
  const char* logged;  // "" none; "small" lost only; "large" both lines
};

// The expected sequence moves on even during a wait, so 104 after 103 logs no new loss. Distances
// wrap at 65536: with 3 expected, 65534 lies five back and is not a gap.
TEST(LossCheck, GapsOfOneLogAndLargerGapsWaitForASequenceStart) {
  const struct {
    const char* name;
    std::vector<LossStep> steps;
  } cases[] = {
      {"no gap",
       {{100, 500, 0x01, 0x65, false, 101, ""},
        {101, 2084, 0x01, 0x41, false, 103, ""},
        {103, 2085, 0x01, 0x41, false, 106, ""},
        {106, 0, 0, 0, false, 107, ""}}},
      {"gap of one only logs",
       {{100, 500, 0x01, 0x41, false, 101, ""}, {102, 500, 0x01, 0x41, false, 103, "small"}}},
      {"gap of two waits for H.264 SPS after a 3-byte start code",
       {{100, 500, 0x01, 0x41, false, 101, ""},
        {103, 500, 0x01, 0x41, true, 104, "large"},
        {104, 500, 0x01, 0x41, true, 105, ""},
        {105, 500, 0x67, 0x42, false, 106, ""}}},
      {"H.265 VPS after a 4-byte start code ends the wait",
       {{10, 500, 0x01, 0x41, false, 11, ""},
        {20, 500, 0x01, 0x26, true, 21, "large"},
        {21, 500, 0x01, 0x40, false, 22, ""}}},
      {"a frame that jumps back does not count as lost",
       {{100, 500, 0x01, 0x41, false, 101, ""}, {50, 500, 0x01, 0x41, false, 51, ""}}},
      {"a key frame with a gap is no longer waited for",
       {{100, 500, 0x01, 0x41, false, 101, ""}, {110, 500, 0x01, 0x67, false, 111, "large"}}},
      {"no gap across the wrap",
       {{65534, 500, 0x01, 0x41, false, 65535, ""},
        {65535, 2084, 0x01, 0x41, false, 1, ""},
        {1, 500, 0x01, 0x41, false, 2, ""}}},
      {"a gap of one across the wrap only logs",
       {{65535, 500, 0x01, 0x41, false, 0, ""}, {1, 500, 0x01, 0x41, false, 2, "small"}}},
      {"a gap of two across the wrap waits for a sequence start",
       {{65533, 2084, 0x01, 0x41, false, 65535, ""},
        {1, 500, 0x01, 0x41, true, 2, "large"},
        {2, 500, 0x01, 0x67, false, 3, ""}}},
      {"a frame from before the wrap arriving after it is not a loss",
       {{2, 500, 0x01, 0x41, false, 3, ""}, {65534, 500, 0x01, 0x41, false, 65535, ""}}},
  };
  for (const auto& c : cases) {
    PlayerLogCapture log;
    LossCheck check;
    for (const LossStep& s : c.steps) {
      log.Clear();
      // Read before the call, which moves it on, because the log lines name the first missing
      // sequence.
      const int64_t expectedBefore = check.Expected();
      // A frame buffer holds its length plus three zero bytes.
      std::vector<uint8_t> data(s.length + 3, 0);
      // A frame of length 0 has a 3-byte buffer, in which bytes 3 and 4 do not exist.
      if (data.size() > 4) {
        data[3] = s.byte3;
        data[4] = s.byte4;
      }
      check.OnVideoFrame(s.sequence, data.data(), static_cast<uint32_t>(data.size()), s.length);
      const std::string lost = "Lost frame sequence = " + std::to_string(expectedBefore);
      const std::string large = "Lost a large frame sequence = " + std::to_string(expectedBefore);
      const std::string what = s.logged;
      EXPECT_EQ(log.Count(lost), what.empty() ? 0 : 1) << c.name << " seq " << s.sequence;
      EXPECT_EQ(log.Count(large), what == "large" ? 1 : 0) << c.name << " seq " << s.sequence;
      if (!what.empty()) {
        EXPECT_EQ(log.LevelOf(lost), 0);
      }
      EXPECT_EQ(check.WaitingForKey(), s.waitingAfter) << c.name << " seq " << s.sequence;
      EXPECT_EQ(check.Expected(), s.expectedAfter) << c.name << " seq " << s.sequence;
    }
  }
}

TEST(LossCheck, AShortFrameIsNotReadPastItsBuffer) {
  LossCheck check;
  // Every byte present is 0x67, so a check that looked at a wrong offset would take this for a
  // sequence start. Sequence 5 after 1 leaves three missing, enough to start the wait.
  const uint8_t three[3] = {0x67, 0x67, 0x67};
  check.OnVideoFrame(1, three, 3, 0);
  check.OnVideoFrame(5, three, 3, 0);
  EXPECT_TRUE(check.WaitingForKey()) << "bytes 3 and 4 are outside a 3-byte buffer";
}

}  // namespace
