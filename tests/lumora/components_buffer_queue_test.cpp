/*
 * Checks a first-in, first-out ring of buffer pointers that sits between a producer and a
 * consumer. Put refuses null and refuses a buffer when 500 are waiting, and it pauses the producer
 * once more than 400 are; Get returns null when nothing waits. The fixture replaces the sleep with
 * a hook that records the requested milliseconds, so pauses can be counted without spending the
 * time. Two further tests use a queue of their own, one with the real sleep and one with two
 * threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "components/BufferQueue.h"
#include "components/ResultCodes.h"

namespace {

// Distinct records whose addresses identify what went through the queue.
struct Buffers {
  explicit Buffers(int n) : items(new MediaBuffer[n]) {}
  // Gives the address, not a copy, because the tests compare pointers.
  MediaBuffer* operator[](int i) { return &items[i]; }
  std::unique_ptr<MediaBuffer[]> items;
};

class BufferQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue.SetSleepForTest([this](int ms) { pauses.push_back(ms); });
  }
  BufferQueue queue;
  std::vector<int> pauses;
  Buffers buffers{2000};
};

TEST_F(BufferQueueTest, GetOnEmptyQueueReturnsNull) {
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.Get(), nullptr);
  ASSERT_EQ(queue.Put(buffers[0]), kMediaOk);
  EXPECT_FALSE(queue.Empty());
  EXPECT_EQ(queue.Get(), buffers[0]);
  EXPECT_EQ(queue.Get(), nullptr);
  EXPECT_TRUE(queue.Empty());
}

TEST_F(BufferQueueTest, RefusesThe501stPutUntilOneIsTaken) {
  // Puts 401 to 500 each ask for a 10 ms pause, about a second in all, which the recording hook
  // avoids.
  for (int i = 0; i < BufferQueue::kSlots; ++i) ASSERT_EQ(queue.Put(buffers[i]), kMediaOk) << i;
  EXPECT_EQ(queue.Count(), 500);
  EXPECT_EQ(queue.Put(buffers[500]), kMediaQueueFull);
  EXPECT_EQ(queue.Count(), 500);

  EXPECT_EQ(queue.Get(), buffers[0]);
  EXPECT_EQ(queue.Put(buffers[500]), kMediaOk);
  EXPECT_EQ(queue.Put(buffers[501]), kMediaQueueFull);
  // The refused buffer was not stored: the ring still holds 1..500 in order.
  for (int i = 1; i <= 500; ++i) ASSERT_EQ(queue.Get(), buffers[i]) << i;
  EXPECT_EQ(queue.Get(), nullptr);
}

TEST_F(BufferQueueTest, PausesTheProducerAbove400Entries) {
  for (int i = 0; i < 400; ++i) ASSERT_EQ(queue.Put(buffers[i]), kMediaOk);
  EXPECT_TRUE(pauses.empty());
  ASSERT_EQ(queue.Put(buffers[400]), kMediaOk);
  // The new entry counts: the 400th put leaves 400 waiting and no pause, the 401st leaves 401 and
  // pauses.
  EXPECT_EQ(pauses, std::vector<int>{10});
  ASSERT_EQ(queue.Put(buffers[401]), kMediaOk);
  EXPECT_EQ(pauses.size(), 2u);

  // Back to 400 entries: no pause, then one more entry pauses again.
  queue.Get();
  // 402 entries less three gets leaves 399, so the next put reaches exactly 400 and the one after
  // it 401.
  queue.Get();
  queue.Get();
  pauses.clear();
  ASSERT_EQ(queue.Put(buffers[402]), kMediaOk);
  EXPECT_TRUE(pauses.empty());
  ASSERT_EQ(queue.Put(buffers[403]), kMediaOk);
  EXPECT_EQ(pauses.size(), 1u);

  // A refused Put does not pause.
  while (queue.Count() < BufferQueue::kSlots) queue.Put(buffers[500]);
  pauses.clear();
  EXPECT_EQ(queue.Put(buffers[501]), kMediaQueueFull);
  EXPECT_TRUE(pauses.empty());
}

TEST(BufferQueueSleep, WithoutHookTheProducerReallySleeps) {
  BufferQueue queue;
  Buffers buffers(401);
  for (int i = 0; i < 400; ++i) queue.Put(buffers[i]);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(queue.Put(buffers[400]), kMediaOk);
  // The pause asked for is 10 ms; the bound of 9 leaves a little slack for clock rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(9));
}

TEST_F(BufferQueueTest, KeepsOrderAcrossTheWrapOfTheRing) {
  int next = 0;
  int expected = 0;
  for (; next < 300; ++next) ASSERT_EQ(queue.Put(buffers[next]), kMediaOk);
  // Read and write positions both wrap several times.
  for (int round = 0; round < 1200; ++round) {
    // Taking before putting keeps the level at 299 or 300, well under the pause mark, while the
    // positions move on by 1200.
    ASSERT_EQ(queue.Get(), buffers[expected % 2000]) << round;
    ++expected;
    ASSERT_EQ(queue.Put(buffers[next % 2000]), kMediaOk);
    ++next;
  }
  // Fill up at a wrapped position; full exactly at 500.
  while (queue.Count() < BufferQueue::kSlots) {
    // 300 entries are waiting, so 200 more fill the ring and next ends at 1700. That is below
    // 2000, so no record is ever used twice and each pointer proves its place in the order.
    ASSERT_EQ(queue.Put(buffers[next % 2000]), kMediaOk);
    ++next;
  }
  EXPECT_EQ(queue.Put(buffers[0]), kMediaQueueFull);
  for (int i = 0; i < BufferQueue::kSlots; ++i) {
    ASSERT_EQ(queue.Get(), buffers[expected % 2000]) << i;
    ++expected;
  }
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Get(), nullptr);
}

TEST_F(BufferQueueTest, RefusesNull) {
  // Get uses null to say the queue is empty, so a stored null could not be told from that.
  EXPECT_EQ(queue.Put(nullptr), kMediaBadParameter);
  EXPECT_TRUE(queue.Empty());
}

TEST(BufferQueueThreads, ProducerAndConsumerLoseNothing) {
  constexpr int kTotal = 20000;
  BufferQueue queue;
  // Yielding instead of sleeping keeps 20000 transfers quick even when the producer runs far
  // ahead.
  queue.SetSleepForTest([](int) { std::this_thread::yield(); });
  Buffers buffers(kTotal);
  std::thread producer([&] {
    for (int i = 0; i < kTotal; ++i) {
      while (queue.Put(buffers[i]) != kMediaOk) std::this_thread::yield();
    }
  });
  int received = 0;
  bool inOrder = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received < kTotal && std::chrono::steady_clock::now() < deadline) {
    MediaBuffer* b = queue.Get();
    if (b == nullptr) {
      std::this_thread::yield();
      continue;
    }
    // Collected in a flag rather than asserted here: a fatal assertion would leave the test with
    // the producer unjoined, and destroying a joinable std::thread ends the process.
    inOrder = inOrder && b == buffers[received];
    ++received;
  }
  producer.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
