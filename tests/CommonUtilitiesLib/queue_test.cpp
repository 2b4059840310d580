/*
 * Covers OSQueue, a first-in first-out queue whose links sit inside the queued objects, and
 * OSBlockingQueue, whose TakeWaiting can wait for a link. A link knows the queue it is in, and
 * this decides what Put and Remove do with it. The queue does not own the objects; ValueOf leads
 * from a link back to its Item.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommonUtilitiesLib/OSQueue.h"
#include "platform/assert.h"
#include "platform/os.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsecSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The assert handler is a plain function without context, so its messages land in a global, which
// the test clears before use.
std::vector<std::string> gAsserts;
void RecordAssert(const char* message) {
  gAsserts.emplace_back(message);
}

struct Item {
  // The link is given the address of this very Item, so an Item has to stay where it was built
  // while its link is in use.
  explicit Item(int v) : value(v), link(this) {}
  int value;
  OSQueueLink link;
};

// The link is dereferenced at once, so it must not be null; an empty queue's Take cannot be passed
// on here.
int ValueOf(OSQueueLink* l) {
  return static_cast<Item*>(l->GetEnclosingObject())->value;
}

TEST(OSQueueTest, FirstInFirstOut) {
  OSQueue q;
  EXPECT_EQ(q.Take(), nullptr);
  Item a(1), b(2), c(3);
  q.Put(&a.link);
  q.Put(&b.link);
  q.Put(&c.link);
  EXPECT_EQ(q.GetLength(), 3u);
  EXPECT_EQ(a.link.InQueue(), &q);
  EXPECT_EQ(ValueOf(q.Take()), 1);
  EXPECT_EQ(a.link.InQueue(), nullptr);
  // A taken link is free to be queued again, and it now goes behind 2 and 3.
  q.Put(&a.link);
  EXPECT_EQ(ValueOf(q.Take()), 2);
  EXPECT_EQ(ValueOf(q.Take()), 3);
  EXPECT_EQ(ValueOf(q.Take()), 1);
  EXPECT_EQ(q.Take(), nullptr);
  EXPECT_EQ(q.GetLength(), 0u);
}

TEST(OSQueueTest, PutTwiceIntoSameQueueIsNoOp) {
  OSQueue q;
  Item a(1), b(2);
  q.Put(&a.link);
  q.Put(&b.link);
  q.Put(&a.link);
  EXPECT_EQ(q.GetLength(), 2u);
  EXPECT_EQ(ValueOf(q.Take()), 1);  // kept its place
  EXPECT_EQ(ValueOf(q.Take()), 2);
}

TEST(OSQueueTest, PutIntoSecondQueueIsAnInternalFault) {
  gAsserts.clear();
  // With the recorder in place the second Put returns and the test can go on. It is taken out
  // before the checks, so that later asserts do not end up in the list.
  plat::SetAssertHandler(RecordAssert);
  OSQueue q1, q2;
  Item a(1);
  q1.Put(&a.link);
  q2.Put(&a.link);
  plat::SetAssertHandler(nullptr);

  ASSERT_EQ(gAsserts.size(), 1u);
  EXPECT_NE(gAsserts[0].find("_Assert: CommonUtilitiesLib/OSQueue, "), std::string::npos) << gAsserts[0];
  EXPECT_EQ(a.link.InQueue(), &q1);
  EXPECT_EQ(q1.GetLength(), 1u);
  EXPECT_EQ(q2.GetLength(), 0u);
}

TEST(OSQueueTest, RemoveOnlyFromOwningQueue) {
  OSQueue q, other;
  Item a(1), b(2), c(3), d(4);
  q.Put(&a.link);
  q.Put(&b.link);
  q.Put(&c.link);
  other.Put(&d.link);

  q.Remove(&d.link);  // not here: ignored
  EXPECT_EQ(other.GetLength(), 1u);
  EXPECT_EQ(d.link.InQueue(), &other);

  q.Remove(&b.link);
  EXPECT_EQ(q.GetLength(), 2u);
  EXPECT_EQ(b.link.InQueue(), nullptr);
  q.Remove(&b.link);  // twice: ignored
  EXPECT_EQ(q.GetLength(), 2u);
  EXPECT_EQ(ValueOf(q.Take()), 1);
  EXPECT_EQ(ValueOf(q.Take()), 3);
}

TEST(OSQueueTest, DestroyedLinkLeavesItsQueue) {
  OSQueue q;
  Item a(1);
  {
    // This link dies at the closing brace while it is queued ahead of a. It has to unlink itself,
    // or Take would hand out a pointer to a destroyed object.
    Item gone(2);
    q.Put(&gone.link);
    q.Put(&a.link);
  }
  EXPECT_EQ(q.GetLength(), 1u);
  EXPECT_EQ(ValueOf(q.Take()), 1);
}

TEST(OSQueueTest, IteratorVisitsEveryLinkNewestFirst) {
  OSQueue q;
  std::vector<std::unique_ptr<Item>> items;
  for (int i = 0; i < 5; ++i) {
    items.push_back(std::make_unique<Item>(i));
    q.Put(&items.back()->link);
  }
  std::vector<int> seen;
  // The iterator runs against the order of Take: from 4, put last, down to 0, which Take would
  // return first.
  for (OSQueueIter it(&q); !it.IsDone(); it.Next()) seen.push_back(ValueOf(it.GetCurrent()));
  EXPECT_EQ(seen, (std::vector<int>{4, 3, 2, 1, 0}));

  OSQueue empty;
  OSQueueIter it(&empty);
  EXPECT_TRUE(it.IsDone());
}

TEST(OSBlockingQueueTest, TakeWaitingTimesOutWithNull) {
  OSBlockingQueue q;
  auto start = Clock::now();
  EXPECT_EQ(q.TakeWaiting(nullptr, 100), nullptr);
  // The bound is 80 rather than 100 to allow for timer slack.
  EXPECT_GE(MsecSince(start), 80);
}

TEST(OSBlockingQueueTest, PutWakesAWaitingTaker) {
  OSBlockingQueue q;
  Item a(7);
  std::thread producer([&] {
    plat::SleepMsec(50);
    q.Put(&a.link);
  });
  auto start = Clock::now();
  OSQueueLink* got = nullptr;
  // The taker may wake early with nothing (it waits only once); retry a few times.
  for (int i = 0; i < 5 && got == nullptr; ++i) got = q.TakeWaiting(nullptr, 20000);
  producer.join();
  ASSERT_EQ(got, &a.link);
  // Well under the 20 s limit of a single wait, so the link came through the wake-up and not
  // through a timeout.
  EXPECT_LT(MsecSince(start), 10000);
  EXPECT_EQ(q.GetLength(), 0u);
}

TEST(OSBlockingQueueTest, WaitsOnlyOnce) {
  OSBlockingQueue q;
  std::thread waker([&] {
    plat::SleepMsec(50);
    q.GetCond()->Signal();  // wake-up without a link, as a stop request does
  });
  auto start = Clock::now();
  // One wake-up without a link is enough to end the call; it does not wait again for the rest of
  // its time. Callers therefore have to expect null before the limit too.
  EXPECT_EQ(q.TakeWaiting(nullptr, 20000), nullptr);
  waker.join();
  EXPECT_LT(MsecSince(start), 10000);
}

}  // namespace
