/*
 * Calls the sequence counters of the three tables and checks that they run from 0 to 65535 in
 * steps of one, lose no number between threads and do not influence one another. The counters keep
 * their state between tests, so the single-threaded tests read a starting value first and compare
 * relative to it.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proto_tables.h"

namespace {

template <class T>
class protocolSeqNum : public ::testing::Test {};
TYPED_TEST_SUITE(protocolSeqNum, AllTables, TableName);

// Started together, so the very first call of a fresh process races too.
// Several rounds, each within one pass of the counter, give a lost update
// more chances to show.
TYPED_TEST(protocolSeqNum, ConcurrentCallersGetDistinctNumbers) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 16000;  // 64000 values per round, under 65536
  for (int round = 0; round < 8; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::vector<int>> got(kThreads, std::vector<int>(kPerThread));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spins until all four threads have arrived, so that their calls overlap.
        while (ready.load() < kThreads) {
        }
        for (int& s : got[size_t(t)]) s = TypeParam::Next();
      });
    }
    for (auto& th : threads) th.join();

    std::vector<bool> seen(65536, false);
    int distinct = 0;
    for (const auto& v : got) {
      for (int s : v) {
        ASSERT_GE(s, 0);
        ASSERT_LE(s, 65535);
        // Adds 1 only for a number not seen before in this round; a number handed out twice leaves
        // the sum below 64000.
        distinct += !seen[size_t(s)];
        seen[size_t(s)] = true;
      }
    }
    ASSERT_EQ(distinct, kThreads * kPerThread) << "round " << round;
  }
}

TYPED_TEST(protocolSeqNum, CountsUpByOneAndWraps) {
  int prev = TypeParam::Next();
  int wraps = 0;
  for (int i = 0; i < 70000; ++i) {
    const int s = TypeParam::Next();
    ASSERT_EQ(s, (prev + 1) % 65536) << "after " << prev;
    wraps += s == 0;
    prev = s;
  }
  EXPECT_EQ(wraps, 1);
}

TEST(protocolSeqNumTables, EachTableHasItsOwnCounter) {
  const int v = VennetTable::Next();
  const int l = LumoraTable::Next();
  const int t = TessikTable::Next();
  for (int i = 0; i < 10; ++i) {
    TessikTable::Next();
    LumoraTable::Next();
  }
  EXPECT_EQ(VennetTable::Next(), (v + 1) % 65536);
  for (int i = 0; i < 10; ++i) VennetTable::Next();
  // Eleven is the ten calls in the first loop plus this one; the Vennet calls in between must not
  // count.
  EXPECT_EQ(LumoraTable::Next(), (l + 11) % 65536);
  EXPECT_EQ(TessikTable::Next(), (t + 11) % 65536);
}

}  // namespace
