/*
 * Tests how the render list orders queued frames, refuses duplicates, counts audio and video,
 * raises its queue-high mark and measures the span from the last released video to the newest
 * queued one. The tests describe arrivals as Frame values, and ListUnderTest turns them into
 * buffers that it keeps alive while the list holds bare pointers to them. Results are read back as
 * a string of tags in list order or from the list's own counters and times.
 */
#include "receiver/RenderList.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/ResultCodes.h"
#include "player_log_capture.h"
#include "receiver_fixture.h"

namespace {

using rxtest::kAudio;
using rxtest::Tw;

struct Frame {
  const char* tag;
  uint32_t timeWord;
  uint32_t sequence;
  uint32_t length;
};

// Owns the records; the list only points at them.
class ListUnderTest {
 public:
  // The buffer is kept even when the list refuses it, so no address is reused while tags_ still
  // maps it. The list's own result code goes back to the test.
  int Insert(const Frame& f) {
    auto b = std::make_unique<MediaBuffer>();
    b->timeWord = f.timeWord;
    b->sequenceWord = f.sequence;
    b->length = f.length;
    tags_[b.get()] = f.tag;
    const int r = list.Insert(b.get());
    owned_.push_back(std::move(b));
    return r;
  }
  std::string Order() {
    std::string s;
    for (MediaBuffer* b : list) s += tags_[b];
    return s;
  }
  RenderList list;

 private:
  std::vector<std::unique_ptr<MediaBuffer>> owned_;
  std::map<MediaBuffer*, std::string> tags_;
};

// Times compare across the hour wrap: 00:00.100 counts as 200 ms after 59:59.900, not as an hour
// before it. At equal times the sequence decides only within a kind: with audio 1 queued, video 6
// still goes in front of it.
TEST(RenderList, FilesFramesByStreamTime) {
  struct Case {
    const char* name;
    std::vector<Frame> arrivals;
    const char* order;
  } cases[] = {
      {"in order",
       {{"a", Tw(1, 0, 0), 1, 10}, {"b", Tw(1, 0, 40), 2, 10}, {"c", Tw(1, 0, 80), 3, 10}},
       "abc"},
      {"reversed",
       {{"c", Tw(1, 0, 80), 3, 10}, {"b", Tw(1, 0, 40), 2, 10}, {"a", Tw(1, 0, 0), 1, 10}},
       "abc"},
      {"late one in the middle",
       {{"a", Tw(1, 0, 0), 1, 10}, {"c", Tw(1, 0, 80), 3, 10}, {"b", Tw(1, 0, 40), 2, 10}},
       "abc"},
      {"across the hour", {{"b", Tw(0, 0, 100), 2, 10}, {"a", Tw(59, 59, 900), 1, 10}}, "ab"},
      {"same time, lower sequence goes first", {{"b", Tw(1, 0, 0), 7, 10}, {"a", Tw(1, 0, 0), 6, 10}}, "ab"},
      {"same time, higher sequence goes after", {{"a", Tw(1, 0, 0), 6, 10}, {"b", Tw(1, 0, 0), 7, 10}}, "ab"},
      {"same time, audio goes before video queued first",
       {{"v", Tw(1, 0, 0), 6, 10}, {"A", Tw(1, 0, 0, kAudio), 1, 10}},
       "Av"},
      {"same time, video goes before audio queued first",
       {{"A", Tw(1, 0, 0, kAudio), 1, 10}, {"v", Tw(1, 0, 0), 6, 10}},
       "vA"},
      {"audio and video interleave by time",
       {{"a", Tw(1, 0, 0), 1, 10}, {"c", Tw(1, 0, 80), 2, 10}, {"B", Tw(1, 0, 40, kAudio), 1, 10}},
       "aBc"},
  };
  for (const auto& c : cases) {
    ListUnderTest t;
    for (const Frame& f : c.arrivals) ASSERT_EQ(t.Insert(f), kMediaOk) << c.name;
    EXPECT_EQ(t.Order(), c.order) << c.name;
  }
}

TEST(RenderList, RefusesAFrameWithTheSameTimeSequenceAndLength) {
  PlayerLogCapture log;
  ListUnderTest t;
  ASSERT_EQ(t.Insert({"a", Tw(1, 0, 0), 5, 100}), kMediaOk);
  EXPECT_EQ(t.Insert({"x", Tw(1, 0, 0), 5, 100}), kMediaDuplicate);
  // Only the sequence's low 16 bits count: the marker flag does not make a new frame.
  EXPECT_EQ(t.Insert({"y", Tw(1, 0, 0), 5 | 0x10000, 100}), kMediaDuplicate);
  // Both refusals print 5, since 5 | 0x10000 is cut to its low 16 bits for the log as well.
  EXPECT_EQ(log.Count("Discard duplicate frame, seq num = 5, len = 100"), 2);
  EXPECT_EQ(log.LevelOf("Discard duplicate frame, seq num = 5, len = 100"), 0);
  EXPECT_EQ(t.list.Length(), 1);
  EXPECT_EQ(t.list.VideoCount(), 1);
  // Any one field different is another frame.
  EXPECT_EQ(t.Insert({"b", Tw(1, 0, 0), 5, 101}), kMediaOk);
  EXPECT_EQ(t.Insert({"c", Tw(1, 0, 0), 6, 100}), kMediaOk);
  EXPECT_EQ(t.Insert({"d", Tw(1, 0, 1), 5, 100}), kMediaOk);
  EXPECT_EQ(t.Order(), "abcd");
  // Logged for refused frames too: a, x, y and c share this time and length and make 4 lines,
  // while b is 101 long and d is 1 ms later.
  EXPECT_EQ(log.Count("About decode frame, timestamp = " + std::to_string(Tw(1, 0, 0)) + ", len = 100"), 4);
}

// Each kind is judged on its own count: 25 video frames or 50 audio frames raise the mark, and one
// fewer does not.
TEST(RenderList, CountsKindsAndRaisesQueueHighAtTheThresholds) {
  ListUnderTest t;
  for (uint32_t i = 0; i < 24; ++i) t.Insert({"v", Tw(1, 0, 40 * i), i, 10});
  EXPECT_FALSE(t.list.QueueHigh());
  t.Insert({"v", Tw(1, 1, 0), 24, 10});
  EXPECT_EQ(t.list.VideoCount(), 25);
  EXPECT_TRUE(t.list.QueueHigh());

  ListUnderTest a;
  for (uint32_t i = 0; i < 49; ++i) a.Insert({"A", Tw(1, 0, 20 * i, kAudio), i, 10});
  EXPECT_FALSE(a.list.QueueHigh());
  a.Insert({"A", Tw(1, 1, 0, kAudio), 49, 10});
  EXPECT_EQ(a.list.AudioCount(), 50);
  EXPECT_EQ(a.list.VideoCount(), 0);
  EXPECT_TRUE(a.list.QueueHigh());

  // Taking frames out lowers the counts again.
  auto it = a.list.begin();
  it = a.list.Remove(it);
  EXPECT_EQ(a.list.AudioCount(), 49);
  EXPECT_FALSE(a.list.QueueHigh());
}

TEST(RenderList, TracksNewestQueuedVideoAndTheSpanToTheLastRelease) {
  ListUnderTest t;
  t.Insert({"a", Tw(1, 0, 0), 1, 10});
  t.Insert({"c", Tw(1, 2, 0), 3, 10});
  EXPECT_EQ(t.list.NewestVideo(), Tw(1, 2, 0));
  EXPECT_EQ(t.list.Span(), 0) << "nothing released yet";
  // A frame put before a later one is not the newest.
  t.Insert({"b", Tw(1, 1, 0), 2, 10});
  EXPECT_EQ(t.list.NewestVideo(), Tw(1, 2, 0));
  // Audio never moves it.
  t.Insert({"A", Tw(1, 1, 500, kAudio), 1, 10});
  EXPECT_EQ(t.list.NewestVideo(), Tw(1, 2, 0));

  t.list.NoteVideoReleased(Tw(1, 0, 0), 1234);
  EXPECT_EQ(t.list.LastReleasedVideo(), Tw(1, 0, 0));
  EXPECT_EQ(t.list.LastVideoReleaseTick(), 1234u);
  // Newest queued minus last released: 1:02.000 - 1:00.000 = 2000 ms.
  EXPECT_EQ(t.list.Span(), 2000);
  t.Insert({"d", Tw(1, 3, 500), 4, 10});
  EXPECT_EQ(t.list.NewestVideo(), Tw(1, 3, 500)) << "appended at the end";
  EXPECT_EQ(t.list.Span(), 3500);
  // Put before a frame of the same time word and a higher sequence, a frame counts as the
  // newest even with later frames queued.
  t.Insert({"x", Tw(1, 2, 0), 2, 10});
  // x (sequence 2) lands before c (sequence 3) at 1:02.000, so the newest time steps back from
  // 1:03.500 and the span shrinks from 3500 to 2000, although d is still queued.
  EXPECT_EQ(t.Order(), "abAxcd");
  EXPECT_EQ(t.list.NewestVideo(), Tw(1, 2, 0));
  EXPECT_EQ(t.list.Span(), 2000);

  int released = 0;
  // The callback gets each queued frame once, audio included. It only counts here because the
  // buffers belong to ListUnderTest.
  t.list.Clear([&](MediaBuffer*) { ++released; });
  EXPECT_EQ(released, 6);
  EXPECT_EQ(t.list.Length(), 0);
  EXPECT_EQ(t.list.VideoCount() + t.list.AudioCount(), 0);
  EXPECT_EQ(t.list.Span(), 0);
  EXPECT_EQ(t.list.NewestVideo(), 0u);
  EXPECT_EQ(t.list.LastReleasedVideo(), 0u);
  EXPECT_EQ(t.list.LastVideoReleaseTick(), 0u);
}

}  // namespace
