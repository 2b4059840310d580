/*
 * Tests how refs are found by name: StrPtrLen views of bytes, the hash over a key, the chained
 * OSHashTable and the OSRefRegistry. A Lookup adds a reference that Release gives back, and
 * Unregister waits until the count has fallen to what the caller allows. A view only points at the
 * caller's bytes, so the key strings have to outlive the refs that use them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CommonUtilitiesLib/OSHashTable.h"
#include "CommonUtilitiesLib/OSRef.h"
#include "CommonUtilitiesLib/StrPtrLen.h"
#include "platform/assert.h"
#include "platform/os.h"

namespace {

// The view points into s, so s must stay alive and unchanged while the view is used. The non-const
// reference also keeps temporaries from being passed.
StrPtrLen Key(std::string& s) {
  return StrPtrLen(s.data(), static_cast<uint32_t>(s.size()));
}

TEST(StrPtrLenTest, EqualityRules) {
  char abc[] = "abc";
  char abd[] = "abd";
  char ab[] = "ab";
  char abc2[] = "abc";
  struct Case {
    StrPtrLen a, b;
    bool equal;
  } cases[] = {
      {StrPtrLen(), StrPtrLen(), true},
      {StrPtrLen(abc, 3), StrPtrLen(), false},
      {StrPtrLen(), StrPtrLen(abc, 3), false},
      {StrPtrLen(abc, 3), StrPtrLen(abc2, 3), true},
      {StrPtrLen(abc, 3), StrPtrLen(abd, 3), false},
      {StrPtrLen(abc, 3), StrPtrLen(ab, 2), false},
      {StrPtrLen(abc, 2), StrPtrLen(ab, 2), true},  // only Len bytes count
      {StrPtrLen(abc, 0), StrPtrLen(abd, 0), true},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].a.Equal(cases[i].b), cases[i].equal) << "case " << i;
    // Compared the other way round as well, which catches a rule that looks at the length of one
    // side only.
    EXPECT_EQ(cases[i].b.Equal(cases[i].a), cases[i].equal) << "case " << i;
  }
  EXPECT_TRUE(StrPtrLen(abc, 3).Equal("abc"));
  // The C string counts with its whole length, so a view of the first two bytes does not match it.
  EXPECT_FALSE(StrPtrLen(abc, 2).Equal("abc"));
}

TEST(StrPtrLenTest, CopyOutIsTerminated) {
  char text[] = "camera-7XYZ";
  // The text goes on after these 8 bytes, so the end of the copy can come only from a terminator
  // that GetAsCString adds.
  StrPtrLen s(text, 8);
  char* copy = s.GetAsCString();
  EXPECT_STREQ(copy, "camera-7");
  delete[] copy;
  // Even an empty view gives a new string, which the caller has to delete[] like the other.
  char* empty = StrPtrLen().GetAsCString();
  EXPECT_STREQ(empty, "");
  delete[] empty;
}

TEST(OSRefTest, HashOfKnownKeys) {
  // The values follow n * (b[0] + b[q] + b[2q] + b[3q] + b[n-1]) with q = n / 4. For the ten
  // digits q is 2, so bytes 0, 2, 4, 6 and 9 count: 10 * 261 = 2610. For a one-byte key q is 0 and
  // the same byte counts five times.
  struct Case {
    std::string key;
    uint32_t hash;
  } cases[] = {
      {"a", 1 * (5 * 97)},
      {"abcd", 4 * (97 + 98 + 99 + 100 + 100)},
      {"0123456789", 10 * ('0' + '2' + '4' + '6' + '9')},
      {"\xff", 1 * (5 * 255)},  // bytes are unsigned
      {"", 0},
  };
  for (auto& c : cases) EXPECT_EQ(OSRef::HashString(Key(c.key)), c.hash) << c.key;

  // Only five bytes are read: a change elsewhere keeps the hash.
  std::string k1 = "ABCDEFGHI";  // n = 9, q = 2: bytes 0, 2, 4, 6, 8
  std::string k2 = "AxCxExGxI";
  EXPECT_EQ(OSRef::HashString(Key(k1)), OSRef::HashString(Key(k2)));
  // The last byte is one of the five, so this change has to alter the hash.
  std::string k3 = "ABCDEFGHz";
  EXPECT_NE(OSRef::HashString(Key(k1)), OSRef::HashString(Key(k3)));
}

// The table chains entries through a field of their own, so there is no separate node to allocate.
// With one such field an entry can be in only one table at a time.
struct Entry {
  explicit Entry(int k, uint32_t h) : key(k), fHashValue(h) {}
  bool KeyEquals(const int& other) const { return key == other; }
  int key;
  uint32_t fHashValue;
  Entry* fNextHashEntry = nullptr;
};

TEST(OSHashTableTest, MaskForPowersOfTwoElseModulo) {
  OSHashTable<Entry, int> pow2(64);
  // A power of two lets the bucket be taken with a mask: 0x12345 & 63 is 5.
  EXPECT_EQ(pow2.GetMask(), 63u);
  EXPECT_EQ(pow2.BucketOf(0x12345), 0x12345u & 63u);

  OSHashTable<Entry, int> prime(1193);
  // A mask of 0 stands for the modulo way. The largest hash goes to bucket 275 of 1193, and a
  // signed calculation would go wrong here.
  EXPECT_EQ(prime.GetMask(), 0u);
  EXPECT_EQ(prime.BucketOf(0xFFFFFFFFu), 0xFFFFFFFFu % 1193u);

  Entry e(1, 0xFFFFFFFFu);
  prime.Add(&e);
  EXPECT_EQ(prime.GetBucket(0xFFFFFFFFu % 1193u), &e);
  // e is destroyed before the table, so it is taken out first.
  prime.Remove(&e);
}

TEST(OSHashTableTest, ChainsNewestFirstAndUnlinksFromTheMiddle) {
  OSHashTable<Entry, int> table(8);
  Entry a(1, 3), b(2, 11), c(3, 19), dupOfA(1, 3);  // same bucket: 3, 11, 19 & 7 == 3
  table.Add(&a);
  table.Add(&b);
  table.Add(&c);
  EXPECT_EQ(table.GetNumEntries(), 3u);
  EXPECT_EQ(table.GetBucket(3), &c);
  EXPECT_EQ(table.Map(2, 11), &b);
  EXPECT_EQ(table.Map(4, 3), nullptr);

  table.Add(&dupOfA);
  // Add does not look for equal keys. The newer entry stands at the front of the chain and hides a
  // until it is removed.
  EXPECT_EQ(table.Map(1, 3), &dupOfA);  // first equal key of the bucket
  table.Remove(&dupOfA);

  // The chain is now c, b, a, so this unlinks an entry with neighbours on both sides.
  table.Remove(&b);
  EXPECT_EQ(table.GetNumEntries(), 2u);
  EXPECT_EQ(table.Map(2, 11), nullptr);
  EXPECT_EQ(table.Map(1, 3), &a);
  EXPECT_EQ(table.Map(3, 19), &c);

  // Its hash leads to bucket 3, so Remove meets a filled chain that does not contain it.
  Entry stranger(9, 3);
  table.Remove(&stranger);  // not in the table: nothing changes
  EXPECT_EQ(table.GetNumEntries(), 2u);
}

TEST(OSRefRegistryTest, RegisterLookupRelease) {
  OSRefRegistry registry;
  std::string k1 = "server-10000", k1copy = "server-10000", k2 = "server-20000";
  int obj1 = 1, obj2 = 2, obj3 = 3;
  OSRef r1, r2, dup;
  r1.Set(Key(k1), &obj1);
  r2.Set(Key(k2), &obj2);
  // The text equals k1 but lies in other memory, so the refusal below shows that keys are compared
  // by content.
  dup.Set(Key(k1copy), &obj3);

  EXPECT_EQ(registry.Register(&r1), 0);
  EXPECT_EQ(registry.Register(&r2), 0);
  EXPECT_EQ(registry.Register(&dup), 1);
  EXPECT_EQ(registry.GetNumRefsInTable(), 2u);

  OSRef* found = registry.Lookup(Key(k1copy));
  ASSERT_EQ(found, &r1);  // the first one stays
  EXPECT_EQ(found->GetObject(), &obj1);
  EXPECT_EQ(found->GetRefCount(), 1u);
  EXPECT_EQ(registry.Lookup(Key(k1)), &r1);
  EXPECT_EQ(r1.GetRefCount(), 2u);
  // Both lookups have to be given back before the Unregister below; it would otherwise wait for a
  // release that only this thread could make.
  registry.Release(&r1);
  registry.Release(&r1);
  EXPECT_EQ(r1.GetRefCount(), 0u);

  std::string missing = "server-30000";
  EXPECT_EQ(registry.Lookup(Key(missing)), nullptr);

  registry.Unregister(&r1);
  EXPECT_EQ(registry.Lookup(Key(k1)), nullptr);
  EXPECT_EQ(registry.GetNumRefsInTable(), 1u);
  EXPECT_EQ(registry.Register(&dup), 0);  // the key is free again
  registry.Unregister(&dup);
  registry.Unregister(&r2);
  EXPECT_EQ(registry.GetNumRefsInTable(), 0u);
}

TEST(OSRefRegistryTest, RegisteringACountedRefIsAnInternalFault) {
  // Static, so that the lambda can reach it without a capture and still convert to a plain
  // function pointer.
  static std::vector<std::string> asserts;
  asserts.clear();
  plat::SetAssertHandler([](const char* m) { asserts.emplace_back(m); });
  OSRefRegistry a, b;
  std::string k = "cam";
  OSRef r(Key(k), nullptr);
  a.Register(&r);
  // Leaves one reference out on purpose; this is what turns the next Register into a fault.
  a.Lookup(Key(k));
  // Same ref object into a second registry while a lookup is outstanding.
  b.Register(&r);
  plat::SetAssertHandler(nullptr);
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_NE(asserts[0].find("CommonUtilitiesLib/OSRef"), std::string::npos) << asserts[0];
}

TEST(OSRefRegistryTest, UnregisterWaitsForOutstandingLookups) {
  OSRefRegistry registry;
  std::string k = "camera-42";
  OSRef ref(Key(k), nullptr);
  ASSERT_EQ(registry.Register(&ref), 0);
  ASSERT_EQ(registry.Lookup(Key(k)), &ref);
  ASSERT_EQ(registry.Lookup(Key(k)), &ref);

  std::atomic<bool> unregistered{false};
  std::thread remover([&] {
    registry.Unregister(&ref);
    unregistered = true;
  });
  // The pause gives a remover that does not wait enough time to return and set the flag.
  plat::SleepMsec(150);
  EXPECT_FALSE(unregistered);
  // Lookups still work while the remover waits (it does not hold the lock).
  OSRef* again = registry.Lookup(Key(k));
  EXPECT_EQ(again, &ref);
  // Gives back only the extra reference, so the two from the start are still out.
  if (again) registry.Release(again);

  registry.Release(&ref);
  plat::SleepMsec(100);
  EXPECT_FALSE(unregistered);  // one lookup is still out

  registry.Release(&ref);
  // Returns only after Unregister has, which the last Release made possible by bringing the count
  // to 0.
  remover.join();
  EXPECT_TRUE(unregistered);
  EXPECT_EQ(registry.GetNumRefsInTable(), 0u);
  EXPECT_EQ(registry.Lookup(Key(k)), nullptr);
}

TEST(OSRefRegistryTest, UnregisterCanLeaveTheCallersOwnReference) {
  OSRefRegistry registry;
  std::string k = "camera-43";
  OSRef ref(Key(k), nullptr);
  ASSERT_EQ(registry.Register(&ref), 0);
  ASSERT_EQ(registry.Lookup(Key(k)), &ref);
  // Without the 1 this call would wait for the test's own lookup, which nobody else can release.
  registry.Unregister(&ref, 1);  // returns at once: one reference is allowed to remain
  EXPECT_EQ(registry.GetNumRefsInTable(), 0u);
  EXPECT_EQ(ref.GetRefCount(), 1u);
}

}  // namespace
