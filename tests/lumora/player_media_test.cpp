// Media into a player (the RTP sink, the packet entry with its bandwidth event, local feeding)
// and events out of it (the gate between components and the client).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "lumora/MediaDataRecord.h"
#include "components/ResultCodes.h"
#include "platform/os.h"
#include "player/EventGate.h"
#include "lumora/Lumora.h"
#include "player_fixture.h"
#include "player_log_capture.h"
#include "vennet/Vennet.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

// The time in milliseconds that FakeTick reports. Tests set it by hand, so intervals of seconds
// pass without sleeping.
std::atomic<uint32_t> gTick{1000};
uint32_t FakeTick() {
  return gTick.load();
}

class PlayerMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ptest::StartEngine(); }
  // Puts the real clock back for the next test, then releases the players. This runs before
  // events_ is destroyed, which matters because each player was given a pointer to it as its
  // callback context.
  void TearDown() override {
    plat::SetTickSourceForTest(nullptr);
    for (int i : used_) CLumora::releaseInstance(i);
  }
  CLumora* Player(int index, int mode = MP_MODE_LIVE) {
    CLumora* p = CLumora::getInstance(index);
    EXPECT_NE(p, nullptr);
    p->SetMode(static_cast<MP_ENG_MODE>(mode));
    p->SetCallbackFunc(&ptest::Recorder::Callback, &events_);
    used_.push_back(index);
    return p;
  }

  ptest::Recorder events_;
  std::vector<int> used_;
};

TEST_F(PlayerMediaTest, ComponentEventsAreMappedAndFilteredByMode) {
  struct Case {
    int mode;
    int internal;
    int result;
    int delivered;  // MP_ENG_EVENT, or -1 for none
  };
  // Modes are bit flags, so queue events still arrive for LOCAL combined with RELAY.
  // kInternalRecord is accepted with result 0 yet delivers nothing, while the codes 1, 6 and -1
  // return kMediaDuplicate and deliver nothing either.
  const std::vector<Case> cases = {
      {MP_MODE_LIVE, kInternalFps, 0, MP_EVENT_FPS},
      {MP_MODE_LIVE, kInternalData, 0, MP_EVENT_DATA},
      {MP_MODE_RELAY, kInternalData, 0, MP_EVENT_DATA},
      {MP_MODE_LIVE, kInternalQueueLow, 0, -1},
      {MP_MODE_LIVE, kInternalQueueHigh, 0, -1},
      {MP_MODE_LOCAL, kInternalQueueLow, 0, MP_EVENT_QUEUE_LOW},
      {MP_MODE_LOCAL, kInternalQueueHigh, 0, MP_EVENT_QUEUE_HIGH},
      {MP_MODE_LOCAL | MP_MODE_RELAY, kInternalQueueHigh, 0, MP_EVENT_QUEUE_HIGH},
      {MP_MODE_LOCAL, kInternalRecord, 0, -1},
      {MP_MODE_LIVE, 1, kMediaDuplicate, -1},
      {MP_MODE_LOCAL, 6, kMediaDuplicate, -1},
      {MP_MODE_LIVE, -1, kMediaDuplicate, -1},
  };
  CLumora* p = Player(3);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " internal " + std::to_string(c.internal));
    p->SetMode(static_cast<MP_ENG_MODE>(c.mode));
    events_.Clear();
    float fps = 24.5f;
    MediaDataRecord record;
    // An fps event carries a float and the others here carry a record. The client must receive
    // this very pointer, which is compared at the end of the case.
    void* data = c.internal == kInternalFps ? static_cast<void*>(&fps) : static_cast<void*>(&record);
    EXPECT_EQ(gate::ComponentEvent(c.internal, data, p), c.result);
    const auto seen = events_.All();
    if (c.delivered < 0) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, c.delivered);
    EXPECT_EQ(seen[0].index, 3);
    EXPECT_EQ(seen[0].data, data);
  }
}

TEST_F(PlayerMediaTest, FpsIsLoggedAndOtherEventsPassedToTheGateAreDropped) {
  CLumora* p = Player(4);
  PlayerLogCapture log;
  float fps = 12.5f;
  // Calls the player's handler directly, without the mapping from internal codes that
  // gate::ComponentEvent does.
  p->EventHandler(MP_EVENT_FPS, &fps);
  EXPECT_EQ(log.Count("Channel 4, FPS = 12.500000"), 1);
  EXPECT_EQ(log.LevelOf("Channel 4, FPS = 12.500000"), 0);
  ASSERT_EQ(events_.Of(MP_EVENT_FPS).size(), 1u);
  EXPECT_FLOAT_EQ(events_.Of(MP_EVENT_FPS)[0].value, 12.5f);

  float bandwidth = 1.0f;
  for (MP_ENG_EVENT e : {MP_EVENT_BANDWIDTH, MP_EVENT_ACK, MP_EVENT_CAMJOIN, MP_EVENT_ALARM})
    p->EventHandler(e, &bandwidth);
  // The recorder was not cleared, so the one event left is the FPS event from above and none of
  // the four in the loop got through.
  EXPECT_EQ(events_.All().size(), 1u);
}

TEST_F(PlayerMediaTest, FeedLocalDataUsesThePoolUpTo2048BytesAndOwnBuffersBeyond) {
  CLumora* p = Player(5, MP_MODE_LOCAL);
  // 2048 bytes is the largest size that still takes a pool buffer; 3000 is clearly beyond it.
  std::vector<char> small(2048, 'a');
  std::vector<char> large(3000, 'b');
  EXPECT_EQ(p->FeedLocalVideoData(small.data(), 100), -3);  // not loaded
  ASSERT_EQ(p->Load(), 0);                                  // loaded, not started: what is fed stays queued
  EXPECT_EQ(p->FeedLocalVideoData(nullptr, 10), -2);
  EXPECT_EQ(p->FeedLocalVideoData(small.data(), 0), -2);

  BufferPool& pool = LumoraTestAccess::Pool(p);
  CStreamReceiver* r = LumoraTestAccess::Receiver(p);
  // Read after Load, so that whatever loading does to the pool does not enter the comparison.
  const size_t free0 = pool.FreeCount();
  ASSERT_EQ(p->FeedLocalVideoData(small.data(), 2048), 0);
  EXPECT_EQ(pool.FreeCount(), free0 - 1);
  ASSERT_EQ(p->FeedLocalVideoData(large.data(), 3000), 0);
  // The queue ends up with two buffers while the pool has given out one, so the second buffer was
  // allocated outside the pool.
  EXPECT_EQ(pool.FreeCount(), free0 - 1);
  EXPECT_EQ(r->InputQueue().Count(), 2);
}

TEST_F(PlayerMediaTest, FeedLocalDataIntoAFullQueueGivesTheBufferBack) {
  CLumora* p = Player(6, MP_MODE_LOCAL);
  ASSERT_EQ(p->Load(), 0);
  BufferPool& pool = LumoraTestAccess::Pool(p);
  std::vector<char> packet(64, 'x');
  // Counts the packets accepted before the first refusal. The player is loaded but not started, so
  // nothing drains the queue; the limit of 1000 ends the loop should no refusal come.
  int fed = 0;
  while (p->FeedLocalVideoData(packet.data(), 64) == 0 && fed < 1000) ++fed;
  EXPECT_EQ(fed, BufferQueue::kSlots);
  const size_t freeWhenFull = pool.FreeCount();
  // The free count alone could look right if the pool had made a replacement for a lost buffer, so
  // the number made is compared as well.
  const size_t madeWhenFull = pool.MadeCount();
  EXPECT_EQ(p->FeedLocalVideoData(packet.data(), 64), -5);
  EXPECT_EQ(pool.FreeCount(), freeWhenFull);
  EXPECT_EQ(pool.MadeCount(), madeWhenFull);
  std::vector<char> large(5000, 'y');
  EXPECT_EQ(p->FeedLocalVideoData(large.data(), 5000), -5);  // its own buffer is freed
}

TEST_F(PlayerMediaTest, BufferDoneFreesOwnBuffersAndReturnsPoolBuffers) {
  CLumora* p = Player(11, MP_MODE_LOCAL);
  BufferPool& pool = LumoraTestAccess::Pool(p);
  const size_t free0 = pool.FreeCount();
  MediaBuffer* fromPool = pool.Take();
  ASSERT_EQ(pool.FreeCount(), free0 - 1);
  p->EmptyBufferDone(fromPool);
  EXPECT_EQ(pool.FreeCount(), free0);

  // Built by hand, not taken from the pool. EmptyBufferDone takes ownership, so the test must not
  // delete it or its data.
  auto* own = new MediaBuffer;
  own->data = new uint8_t[4096];
  own->capacity = 4096;
  p->EmptyBufferDone(own);  // freed (the sanitizer build would report a leak otherwise)
  EXPECT_EQ(pool.FreeCount(), free0);
  // Handing back a foreign buffer must neither add it to the pool nor make the pool create
  // another.
  EXPECT_EQ(pool.MadeCount(), 256u);
}

TEST_F(PlayerMediaTest, BandwidthIsReportedOnThePacketAfterMoreThan5000Ms) {
  plat::SetTickSourceForTest(&FakeTick);
  CLumora* p = Player(12);
  PlayerLogCapture log;
  std::vector<unsigned char> packet(1000, 0);
  // The first packet opens the interval and its bytes count too: 1000 + 1000 + 500 = 2500 bytes
  // over 15001 - 10000 = 5001 ms, about 499.9 bytes per second.
  gTick = 10000;
  p->PutRTPStreamData(packet.data(), 1000);
  gTick = 15000;  // exactly 5000 ms: not yet
  p->PutRTPStreamData(packet.data(), 1000);
  EXPECT_TRUE(events_.Of(MP_EVENT_BANDWIDTH).empty());
  gTick = 15001;
  p->PutRTPStreamData(packet.data(), 500);
  auto bw = events_.Of(MP_EVENT_BANDWIDTH);
  ASSERT_EQ(bw.size(), 1u);
  EXPECT_EQ(bw[0].index, 12);
  EXPECT_FLOAT_EQ(bw[0].value, 2500.0f / 5.001f);
  const std::string prefix = "Channel 12, Bindwidth = ";
  ASSERT_EQ(log.CountPrefix(prefix), 1);
  // The logged figure is parsed and compared as a number with a tolerance, because its last
  // printed digits depend on float rounding.
  for (const auto& [level, line] : log.Lines()) {
    if (line.rfind(prefix, 0) != 0) continue;
    EXPECT_EQ(level, 0);
    EXPECT_NEAR(std::stod(line.substr(prefix.size())), 2500.0 / 5.001, 0.001);
  }

  // A new interval starts at that packet.
  gTick = 20001;  // 5000 ms after that packet
  p->PutRTPStreamData(packet.data(), 1000);
  EXPECT_EQ(events_.Of(MP_EVENT_BANDWIDTH).size(), 1u);
  gTick = 20002;
  p->PutRTPStreamData(packet.data(), 1000);
  bw = events_.Of(MP_EVENT_BANDWIDTH);
  ASSERT_EQ(bw.size(), 2u);
  // The two packets of 1000 bytes make 2000 over 5.001 s. The 500 bytes that closed the first
  // interval are not counted again.
  EXPECT_FLOAT_EQ(bw[1].value, 2000.0f / 5.001f);
}

TEST_F(PlayerMediaTest, PacketsReachTheReceiverInAPoolBufferAndOverlongOnesAreDropped) {
  CLumora* p = Player(13);
  ASSERT_EQ(p->Load(), 0);
  BufferPool& pool = LumoraTestAccess::Pool(p);
  CStreamReceiver* r = LumoraTestAccess::Receiver(p);
  const size_t free0 = pool.FreeCount();
  // One byte more than the limit, so the same array serves the largest accepted packet and the
  // smallest refused one.
  std::vector<unsigned char> packet(2049, 7);
  EXPECT_EQ(p->PutRTPStreamData(packet.data(), 2048), 0);
  EXPECT_EQ(pool.FreeCount(), free0 - 1);
  EXPECT_EQ(r->InputQueue().Count(), 1);
  EXPECT_NE(p->PutRTPStreamData(packet.data(), 2049), 0);
  EXPECT_EQ(r->InputQueue().Count(), 1);
  // The refused packet must not cost a pool buffer; the one still missing belongs to the accepted
  // packet in the queue.
  EXPECT_EQ(pool.FreeCount(), free0 - 1);

  // Without a receiver the buffer goes straight back.
  CLumora* unloaded = Player(14);
  const size_t free1 = LumoraTestAccess::Pool(unloaded).FreeCount();
  unloaded->PutRTPStreamData(packet.data(), 100);
  EXPECT_EQ(LumoraTestAccess::Pool(unloaded).FreeCount(), free1);
}

TEST_F(PlayerMediaTest, TheRtpSinkFeedsOnlyPlayingOrPausedPlayers) {
  plat::SetTickSourceForTest(&FakeTick);
  CLumora* loaded = Player(20);
  CLumora* idle = Player(21);
  ASSERT_EQ(loaded->Load(), 0);  // registers the sink
  // Calling the registered function directly stands in for the network delivering packets, so the
  // routing by index is tested without a connection.
  RTPStreamSinkFunc sink = Vennet::GetInstance()->GetRTPStreamSinkFunc();
  ASSERT_NE(sink, nullptr);
  std::vector<uint8_t> packet(800, 1);
  // Two packets 6 s apart would raise a bandwidth event for a player that takes them.
  auto sendPair = [&](int index) {
    // The clock only moves forward across calls. The 100 ms step is too short to raise an event
    // after the previous pair, while the 6000 ms gap exceeds the 5000 ms limit, so each pair that
    // is taken gives exactly one event.
    gTick = gTick + 100;
    sink(index, packet.data(), 800);
    gTick = gTick + 6000;
    sink(index, packet.data(), 800);
  };
  // Player 20 is loaded but not started, 21 was never loaded, and this test makes no player at the
  // other three indexes. None of them may take the packets.
  for (int index : {20, 21, -1, 1024, 999}) sendPair(index);
  EXPECT_TRUE(events_.Of(MP_EVENT_BANDWIDTH).empty());
  EXPECT_EQ(idle->GetState(), 0);

  ASSERT_EQ(loaded->Start(), 0);
  sendPair(20);
  ASSERT_EQ(events_.Of(MP_EVENT_BANDWIDTH).size(), 1u);
  ASSERT_EQ(loaded->Pause(), 0);
  sendPair(20);
  // The second pair arrives while the player is paused and must still be counted, which brings the
  // total from one event to two.
  EXPECT_EQ(events_.Of(MP_EVENT_BANDWIDTH).size(), 2u);
  EXPECT_EQ(events_.Of(MP_EVENT_BANDWIDTH)[1].index, 20);
}

}  // namespace
