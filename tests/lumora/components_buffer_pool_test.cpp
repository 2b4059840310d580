/*
 * Checks two makers of MediaBuffer records: a pool that hands out blocks of one size and takes
 * them back for reuse, and an allocator that makes a buffer of the requested size per call and
 * counts those not yet freed. With both, a buffer belongs to the instance that made it, and giving
 * back null or a foreign buffer changes nothing. The tests also write through the data pointers,
 * so the memory is exercised along with the counters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "components/BufferPool.h"

namespace {

TEST(BufferPool, MakesItsBuffersUpFrontAndGrowsWhenEmpty) {
  BufferPool pool;
  EXPECT_EQ(pool.MadeCount(), 256u);
  EXPECT_EQ(pool.FreeCount(), 256u);
  EXPECT_EQ(pool.BufferSize(), 2048u);

  std::vector<MediaBuffer*> taken;
  std::set<MediaBuffer*> distinct;
  // One take more than the 256 made up front. The last one finds nothing free and adds a single
  // buffer, which the pool keeps: after the give-backs below 257 are free, not 256.
  for (int i = 0; i < 257; ++i) {
    MediaBuffer* b = pool.Take();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->data, nullptr);
    EXPECT_EQ(b->capacity, 2048u);
    std::memset(b->data, i & 0xFF, b->capacity);  // the whole block is usable
    taken.push_back(b);
    distinct.insert(b);
  }
  EXPECT_EQ(distinct.size(), 257u);
  EXPECT_EQ(pool.MadeCount(), 257u);
  EXPECT_EQ(pool.FreeCount(), 0u);

  for (MediaBuffer* b : taken) pool.GiveBack(b);
  EXPECT_EQ(pool.FreeCount(), 257u);
  EXPECT_EQ(pool.MadeCount(), 257u);
}

TEST(BufferPool, OwnsOnlyWhatItMade) {
  // Both pools have the same count and block size, so only the maker tells their buffers apart.
  BufferPool pool(4, 64);
  BufferPool other(4, 64);
  MediaBuffer onStack;
  MediaBuffer* mine = pool.Take();
  MediaBuffer* theirs = other.Take();
  EXPECT_TRUE(pool.Owns(mine));
  EXPECT_FALSE(pool.Owns(theirs));
  EXPECT_FALSE(pool.Owns(&onStack));
  EXPECT_FALSE(pool.Owns(nullptr));
  pool.GiveBack(mine);
  EXPECT_TRUE(pool.Owns(mine));  // free or not, it stays the pool's
}

TEST(BufferPool, IgnoresForeignAndRepeatedGiveBacks) {
  BufferPool pool(2, 64);
  BufferPool other(2, 64);
  MediaBuffer* a = pool.Take();
  MediaBuffer* b = pool.Take();
  pool.GiveBack(other.Take());
  pool.GiveBack(nullptr);
  // Both of the pool's own buffers are out, so a foreign or null entry wrongly accepted would show
  // here as a count above 0.
  EXPECT_EQ(pool.FreeCount(), 0u);

  pool.GiveBack(a);
  pool.GiveBack(a);
  EXPECT_EQ(pool.FreeCount(), 1u);
  // Had a been listed twice, two takes would hand it out twice.
  MediaBuffer* first = pool.Take();
  // a was the only free buffer and b is still out, so this take has to make a third one.
  MediaBuffer* second = pool.Take();
  EXPECT_NE(first, second);
  pool.GiveBack(b);
  pool.GiveBack(first);
  pool.GiveBack(second);
}

TEST(BufferPool, ATakenBufferStartsClean) {
  // With a single buffer in the pool, the next take must return the same record, and leftovers
  // from its first use would be seen.
  BufferPool pool(1, 64);
  MediaBuffer* b = pool.Take();
  uint8_t* block = b->data;
  b->length = 60;
  b->timeWord = 0x80000001u;
  b->dateWord = 7;
  b->sequenceWord = 0x10005;
  b->refCount = 3;
  pool.GiveBack(b);
  MediaBuffer* again = pool.Take();
  ASSERT_EQ(again, b);
  // Block pointer and capacity describe the memory itself, so the reset of the per-use fields must
  // leave them alone.
  EXPECT_EQ(again->data, block);
  EXPECT_EQ(again->capacity, 64u);
  EXPECT_EQ(again->length, 0u);
  EXPECT_EQ(again->timeWord, 0u);
  EXPECT_EQ(again->dateWord, 0u);
  EXPECT_EQ(again->sequenceWord, 0u);
  EXPECT_EQ(again->refCount.load(), 0);
  pool.GiveBack(again);
}

TEST(BufferPool, TakeAndGiveBackFromTwoThreads) {
  BufferPool pool(8, 32);
  auto churn = [&pool] {
    for (int i = 0; i < 5000; ++i) {
      MediaBuffer* b = pool.Take();
      b->data[0] = 1;
      pool.GiveBack(b);
    }
  };
  std::thread t1(churn);
  std::thread t2(churn);
  t1.join();
  t2.join();
  // Read only after both joins, when nothing is out: a buffer lost or listed twice in a race would
  // make the two counts differ.
  EXPECT_EQ(pool.FreeCount(), pool.MadeCount());
  EXPECT_LE(pool.MadeCount(), 10u);  // each thread holds at most one at a time
}

TEST(CountedAllocator, CountsBuffersOutOfEverySize) {
  CountedAllocator allocator;
  // Size 0 is a valid request too: it must yield a record with a non-null data pointer, and it
  // counts as outstanding.
  const uint32_t sizes[] = {0, 1, 2048, 100000};
  std::vector<MediaBuffer*> out;
  for (uint32_t size : sizes) {
    MediaBuffer* b = allocator.Alloc(size);
    ASSERT_NE(b, nullptr) << size;
    ASSERT_NE(b->data, nullptr) << size;
    EXPECT_EQ(b->capacity, size);
    EXPECT_EQ(b->length, 0u);
    std::memset(b->data, 0xAB, size);
    out.push_back(b);
    EXPECT_EQ(allocator.Outstanding(), static_cast<int>(out.size()));
  }
  allocator.Free(out[1]);
  // Four were out and one came back, which leaves 3; freeing null must not count as another.
  EXPECT_EQ(allocator.Outstanding(), 3);
  allocator.Free(nullptr);
  EXPECT_EQ(allocator.Outstanding(), 3);
  allocator.Free(out[0]);
  allocator.Free(out[2]);
  EXPECT_EQ(allocator.Outstanding(), 1);
  // out[3] is still out: the allocator frees it when it goes (LeakSanitizer watches).
}

TEST(CountedAllocator, IgnoresBuffersItDidNotMake) {
  CountedAllocator allocator;
  CountedAllocator other;
  BufferPool pool(1, 16);
  MediaBuffer* mine = allocator.Alloc(16);
  MediaBuffer* theirs = other.Alloc(16);
  MediaBuffer* pooled = pool.Take();
  allocator.Free(theirs);
  allocator.Free(pooled);
  // Had either refused buffer been counted, this would be 0. Both remain valid for their makers,
  // which take them back below.
  EXPECT_EQ(allocator.Outstanding(), 1);
  EXPECT_EQ(other.Outstanding(), 1);
  EXPECT_TRUE(pool.Owns(pooled));
  allocator.Free(mine);
  other.Free(theirs);
  pool.GiveBack(pooled);
  EXPECT_EQ(allocator.Outstanding(), 0);
  EXPECT_EQ(other.Outstanding(), 0);
}

}  // namespace
