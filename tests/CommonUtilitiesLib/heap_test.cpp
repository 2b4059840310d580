/*
 * Exercises OSHeap, a heap that gives the smallest signed 64-bit key first. Small tests pin down
 * growth, ties, positions and removal, and a long random run compares the heap with a
 * std::multiset. The heap works on pointers to entries that the caller owns, and each entry knows
 * which heap it is in. An entry therefore has to stay at its address while it is a member, and its
 * key is set before Insert.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "CommonUtilitiesLib/OSHeap.h"

namespace {

TEST(OSHeapTest, CapacityStartsAtTwoAndDoubles) {
  OSHeap heap(0);
  EXPECT_EQ(heap.GetCapacity(), 2u);
  OSHeapEntry a, b, c, d;
  a.SetValue(4);
  b.SetValue(3);
  c.SetValue(2);
  d.SetValue(1);

  // The keys arrive in falling order, so each new entry is the smallest and has to move up to the
  // top.
  heap.Insert(&a);
  EXPECT_EQ(heap.GetCapacity(), 2u);
  // A capacity of n takes n - 1 entries: the second insert moves 2 to 4, the third still fits, and
  // the fourth moves 4 to 8.
  heap.Insert(&b);
  EXPECT_EQ(heap.GetCapacity(), 4u);
  heap.Insert(&c);
  EXPECT_EQ(heap.GetCapacity(), 4u);
  heap.Insert(&d);
  EXPECT_EQ(heap.GetCapacity(), 8u);

  // Growth keeps every entry and the order.
  EXPECT_EQ(heap.CurrentHeapSize(), 4u);
  EXPECT_EQ(heap.PopMin(), &d);
  EXPECT_EQ(heap.PopMin(), &c);
  EXPECT_EQ(heap.PopMin(), &b);
  EXPECT_EQ(heap.PopMin(), &a);
  EXPECT_EQ(heap.PopMin(), nullptr);
  EXPECT_EQ(heap.Min(), nullptr);
}

TEST(OSHeapTest, SignedKeysAndMembership) {
  OSHeap heap(1024);
  // The extremes catch a comparison made by subtraction, which would overflow, and -1 catches an
  // unsigned one, which would sort it last.
  std::vector<int64_t> keys = {0, std::numeric_limits<int64_t>::max(), -1,
                               std::numeric_limits<int64_t>::min(), 1700000000000};
  std::vector<std::unique_ptr<OSHeapEntry>> entries;
  for (int64_t k : keys) {
    // Entries are allocated one by one because the heap keeps their addresses; a vector of plain
    // entries would move them as it grows.
    entries.push_back(std::make_unique<OSHeapEntry>());
    entries.back()->SetValue(k);
    heap.Insert(entries.back().get());
    EXPECT_EQ(entries.back()->GetHeap(), &heap);
  }
  std::vector<int64_t> popped;
  while (OSHeapEntry* e = heap.PopMin()) {
    EXPECT_FALSE(e->IsMemberOfAnyHeap());
    popped.push_back(e->GetValue());
  }
  std::vector<int64_t> expected = {std::numeric_limits<int64_t>::min(), -1, 0, 1700000000000,
                                   std::numeric_limits<int64_t>::max()};
  EXPECT_EQ(popped, expected);
}

TEST(OSHeapTest, EqualKeysDoNotPassEachOther) {
  OSHeap heap(2);
  OSHeapEntry first, second, later;
  first.SetValue(5);
  second.SetValue(5);
  later.SetValue(7);
  // The 7 goes in first, so first has to rise past it to the top. second then stops below first,
  // since 5 is not less than 5. Three entries show no more than this case; a binary heap does not
  // keep the order of equal keys in general.
  heap.Insert(&later);
  heap.Insert(&first);
  heap.Insert(&second);
  EXPECT_EQ(heap.Min(), &first);
  EXPECT_EQ(heap.PopMin(), &first);
  EXPECT_EQ(heap.PopMin(), &second);
  EXPECT_EQ(heap.PopMin(), &later);
}

TEST(OSHeapTest, ExtractAndRemoveBounds) {
  OSHeap heap(4);
  OSHeapEntry a, b, outsider;
  a.SetValue(1);
  b.SetValue(2);
  heap.Insert(&a);
  heap.Insert(&b);
  // Positions run from 1 to the current size, so with two entries 0 and 3 lie just outside on
  // either side.
  EXPECT_EQ(heap.ExtractAt(0), nullptr);
  EXPECT_EQ(heap.ExtractAt(3), nullptr);
  EXPECT_EQ(heap.Remove(&outsider), nullptr);
  EXPECT_EQ(heap.CurrentHeapSize(), 2u);

  OSHeap other(4);
  other.Insert(&outsider);
  EXPECT_EQ(heap.Remove(&outsider), nullptr);  // it belongs to another heap
  EXPECT_EQ(other.Remove(&outsider), &outsider);
  EXPECT_FALSE(outsider.IsMemberOfAnyHeap());

  EXPECT_EQ(heap.Remove(&b), &b);
  EXPECT_EQ(heap.Min(), &a);
  EXPECT_EQ(heap.ExtractAt(1), &a);
  EXPECT_EQ(heap.CurrentHeapSize(), 0u);
}

// Removing from the middle can put the last entry below a larger parent; the heap must
// still give the smallest key first.
TEST(OSHeapTest, RemoveFromMiddleKeepsOrder) {
  OSHeap heap(16);
  // No key has to move on insertion, so the array shows slots 1 to 7: 10 and 2 under 1, 11 and 12
  // under 10, 30 and 4 under 2. Moving the replacement only downwards would leave 4 under 10.
  int64_t keys[] = {1, 10, 2, 11, 12, 30, 4};
  OSHeapEntry e[7];
  for (int i = 0; i < 7; ++i) {
    e[i].SetValue(keys[i]);
    heap.Insert(&e[i]);
  }
  // Key 11 is a child of 10; the last entry (4) takes its slot below 10.
  EXPECT_EQ(heap.Remove(&e[3]), &e[3]);
  std::vector<int64_t> popped;
  while (OSHeapEntry* x = heap.PopMin()) popped.push_back(x->GetValue());
  EXPECT_EQ(popped, (std::vector<int64_t>{1, 2, 4, 10, 12, 30}));
}

TEST(OSHeapTest, RandomOperationsMatchReference) {
  // The fixed seed repeats the same steps on each run, so the step number in a failure can be
  // reached again.
  std::mt19937 rng(1234);
  constexpr int kEntries = 300;
  // Sized once and not resized, because the heap holds the addresses of these elements.
  std::vector<OSHeapEntry> pool(kEntries);
  // inHeap lets a random member be picked, and reference knows the expected minimum. Both change
  // together with the heap; a step that is skipped changes none of them.
  std::vector<OSHeapEntry*> inHeap;
  std::multiset<int64_t> reference;
  OSHeap heap(0);

  for (int step = 0; step < 20000; ++step) {
    // Inserts outnumber removals until the pool is mostly in the heap.
    int op = static_cast<int>(rng() % 4);
    if (op <= 1) {
      // Insert a free entry; the key range is narrow enough for equal keys to occur.
      OSHeapEntry* e = &pool[rng() % kEntries];
      // A member's key must not change under the heap, so an entry that is already in is left
      // alone.
      if (e->IsMemberOfAnyHeap()) continue;
      int64_t key = static_cast<int64_t>(rng() % 1000) - 500;
      e->SetValue(key);
      heap.Insert(e);
      inHeap.push_back(e);
      reference.insert(key);
    } else if (op == 2) {
      OSHeapEntry* e = heap.PopMin();
      if (reference.empty()) {
        ASSERT_EQ(e, nullptr);
        continue;
      }
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(e->GetValue(), *reference.begin()) << "step " << step;
      reference.erase(reference.begin());
      inHeap.erase(std::find(inHeap.begin(), inHeap.end(), e));
    } else {
      if (inHeap.empty()) continue;
      size_t i = rng() % inHeap.size();
      OSHeapEntry* e = inHeap[i];
      ASSERT_EQ(heap.Remove(e), e);
      // Erasing through find removes one copy of the key; erasing by value would drop all the
      // equal ones.
      reference.erase(reference.find(e->GetValue()));
      inHeap.erase(inHeap.begin() + static_cast<long>(i));
    }
    ASSERT_EQ(heap.CurrentHeapSize(), reference.size());
    if (!reference.empty()) {
      ASSERT_EQ(heap.Min()->GetValue(), *reference.begin()) << "step " << step;
    }
  }
  // Drains the heap, so that no entry is still a member when heap and pool are destroyed.
  while (heap.PopMin() != nullptr) {
  }
}

}  // namespace
