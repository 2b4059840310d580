/*
 * Checks millisecond arithmetic on packed time words and the clock that turns local time into
 * stream time. Minutes, seconds and milliseconds share one 32-bit word with flag and class bits,
 * and there is no hour field, so differences and sums have to wrap at 3600000 ms. The clock builds
 * on this: its first observation stores stream time minus local time as the offset, Now adds that
 * offset to a local time, and a requested re-sync later yields a correction that Step works into
 * the offset bit by bit.
 */
#include <gtest/gtest.h>

#include "receiver/StreamClock.h"
#include "receiver/TimeWord.h"
#include "receiver_fixture.h"

namespace {

using rxtest::Tw;

// The expected value is a minus b in milliseconds. With wrap set, the shorter way round the hour
// counts: 59:59.900 minus 0:00.100 is 3599800, and taking off 3600000 gives -200.
struct DiffCase {
  const char* name;
  uint32_t a;
  uint32_t b;
  bool wrap;
  int32_t expected;
};

TEST(TimeWordDiff, FieldByFieldWithBorrowsAndHourWrap) {
  const DiffCase cases[] = {
      {"just before the hour vs just after", Tw(59, 59, 900), Tw(0, 0, 100), true, -200},
      {"just after the hour vs just before", Tw(0, 0, 100), Tw(59, 59, 900), true, 200},
      {"before vs after, no wrap", Tw(59, 59, 900), Tw(0, 0, 100), false, 3599800},
      {"after vs before, no wrap", Tw(0, 0, 100), Tw(59, 59, 900), false, -3599800},
      {"borrow from seconds", Tw(10, 5, 0), Tw(10, 4, 999), true, 1},
      {"borrow from minutes", Tw(11, 0, 0), Tw(10, 59, 999), true, 1},
      {"negative across a minute", Tw(10, 59, 999), Tw(11, 0, 0), true, -1},
      {"equal", Tw(20, 30, 400), Tw(20, 30, 400), true, 0},
      {"minutes apart", Tw(12, 0, 0), Tw(10, 30, 500), true, 89500},
      {"59 vs 0 without seconds", Tw(59, 0, 0), Tw(0, 0, 0), true, -60000},
      {"0 vs 59 without seconds", Tw(0, 0, 0), Tw(59, 0, 0), true, 60000},
      {"other fields do not count", Tw(1, 2, 3, 0x80000000u | 7u << 10 | 5u << 13 | 2u << 22), Tw(1, 2, 3),
       true, 0},
  };
  for (const DiffCase& c : cases) EXPECT_EQ(timeword::Diff(c.a, c.b, c.wrap), c.expected) << c.name;
}

TEST(TimeWordFields, UnpackEveryField) {
  const uint32_t t = Tw(42, 17, 999, 0x80000000u | 3u << 10 | 6u << 13 | 2u << 22);
  EXPECT_EQ(timeword::Minutes(t), 42u);
  EXPECT_EQ(timeword::Seconds(t), 17u);
  EXPECT_EQ(timeword::Millis(t), 999u);
  EXPECT_EQ(timeword::LatencyClass(t), 3u);
  EXPECT_EQ(timeword::ResolutionClass(t), 6u);
  EXPECT_EQ(timeword::Codec(t), 2u);
  EXPECT_TRUE(timeword::IsAudio(t));
  EXPECT_FALSE(timeword::IsAudio(timeword::WithoutAudioFlag(t)));
  const int latencies[] = {0, 30, 300, 1000, 3000, 5000, 8000, 15000};
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(timeword::LatencyOfClass(c), latencies[c]) << c;
}

TEST(TimeWordOffset, LocalTimePlusOffsetWrapsIntoTheHour) {
  // Offsets may exceed an hour in either direction. 7261001 ms is two hours plus 1:01.001, so
  // 5:00.000 becomes 6:01.001; -3599999 ms moves 30:00.000 forward by one millisecond.
  struct Case {
    uint32_t local;
    int32_t offset;
    uint32_t expected;
  } cases[] = {
      {Tw(10, 0, 0), 0, Tw(10, 0, 0)},        {Tw(10, 0, 0), 1500, Tw(10, 1, 500)},
      {Tw(59, 59, 500), 1000, Tw(0, 0, 500)}, {Tw(0, 0, 200), -500, Tw(59, 59, 700)},
      {Tw(30, 0, 0), -3599999, Tw(30, 0, 1)}, {Tw(5, 0, 0), 3600000 * 2 + 61001, Tw(6, 1, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(timeword::AddOffset(c.local, c.offset), c.expected) << c.offset;
}

TEST(TimeWordOffset, LocalNowIsAValidTimeWord) {
  const uint32_t t = timeword::LocalNow();
  EXPECT_LT(timeword::Minutes(t), 60u);
  // The bound is 61 because a broken-down time may carry second 60 for a leap second.
  EXPECT_LT(timeword::Seconds(t), 61u);
  EXPECT_LT(timeword::Millis(t), 1000u);
  // The mask covers the bits outside the three time fields, so a local time carries no audio flag,
  // codec or class bits.
  EXPECT_EQ(t & 0xC0C0FC00u, 0u);
}

TEST(StreamClock, LearnsTheOffsetFromTheFirstUnitOnly) {
  StreamClock clock;
  int32_t correction = 0;
  EXPECT_TRUE(clock.WantsSample(0));
  EXPECT_FALSE(clock.Observe(Tw(20, 0, 0), Tw(10, 0, 0), 1000, 0, &correction));
  // 20:00.000 minus 10:00.000 is 600000 ms; Now then maps local 10:00.250 to 20:00.250.
  EXPECT_EQ(clock.Offset(), 600000);
  EXPECT_EQ(clock.Now(Tw(10, 0, 250)), Tw(20, 0, 250));
  EXPECT_FALSE(clock.WantsSample(499));
  // A later unit with another time leaves a learnt offset alone.
  EXPECT_FALSE(clock.Observe(Tw(25, 0, 0), Tw(10, 0, 0), 1000, 0, &correction));
  EXPECT_EQ(clock.Offset(), 600000);
  // The marker bit makes it learn again.
  clock.ClearOffset();
  clock.Observe(Tw(9, 59, 0), Tw(10, 0, 0), 1000, 0, &correction);
  EXPECT_EQ(clock.Offset(), -1000);
  EXPECT_EQ(clock.Now(Tw(0, 0, 500)), Tw(59, 59, 500));
}

TEST(StreamClock, CorrectsADriftedOffsetInTenStepsAfterAResync) {
  // The drift is unit minus local minus the learnt 1000. In the first case 1551 - 1000 = 551
  // exceeds 0.55 x 1000 = 550 and schedules a correction; the second stops exactly at 550 and does
  // not.
  struct Case {
    const char* name;
    int latency;
    uint32_t unit;
    uint32_t local;
    bool scheduled;
    int32_t correction;
  } cases[] = {
      // Offset 1000 learnt first in every case.
      {"drift above 0.55 x latency", 1000, Tw(10, 1, 551), Tw(10, 0, 0), true, 551},
      {"drift within 0.55 x latency", 1000, Tw(10, 1, 550), Tw(10, 0, 0), false, 0},
      {"negative drift", 1001, Tw(10, 0, 0), Tw(10, 0, 0), true, -1000},
      {"local mode never corrects", 50, Tw(10, 5, 0), Tw(10, 0, 0), false, 0},
      // e without hour wrap is -3599500: brought into the hour the correction is -500.
      {"correction across the hour", 300, Tw(0, 0, 0), Tw(59, 59, 500), true, -500},
  };
  for (const auto& c : cases) {
    StreamClock clock;
    // The first observation just learns the offset, so it has to work with a null correction
    // pointer.
    clock.Observe(Tw(10, 1, 0), Tw(10, 0, 0), c.latency, 0, nullptr);
    ASSERT_EQ(clock.Offset(), 1000);
    clock.RequestResync();
    // The re-sync waits for a flooded render list.
    EXPECT_FALSE(clock.WantsSample(499)) << c.name;
    ASSERT_TRUE(clock.WantsSample(500)) << c.name;
    int32_t correction = 0;
    EXPECT_EQ(clock.Observe(c.unit, c.local, c.latency, 500, &correction), c.scheduled) << c.name;
    EXPECT_EQ(clock.ResyncCounter(), 0) << c.name;
    EXPECT_EQ(clock.Offset(), 1000) << c.name << ": the offset moves only by steps";
    if (!c.scheduled) {
      EXPECT_EQ(clock.RemainingSteps(), 0) << c.name;
      continue;
    }
    EXPECT_EQ(correction, c.correction) << c.name;
    EXPECT_EQ(clock.RemainingSteps(), StreamClock::kCorrectionSteps) << c.name;
    clock.Step();
    // A tenth is cut to whole milliseconds: 551 gives a first step of 55. Ten such steps make 550,
    // so the remaining steps must also bring in the odd millisecond to end at 1551.
    EXPECT_EQ(clock.Offset(), 1000 + c.correction / 10) << c.name;
    for (int i = 1; i < StreamClock::kCorrectionSteps; ++i) clock.Step();
    EXPECT_EQ(clock.Offset(), 1000 + c.correction) << c.name;
    EXPECT_EQ(clock.RemainingSteps(), 0) << c.name;
    // A step with none remaining must leave the offset alone.
    clock.Step();
    EXPECT_EQ(clock.Offset(), 1000 + c.correction) << c.name;
  }
}

}  // namespace
