// Chained hash table over an intrusive entry type. Not locked: the caller supplies the
// locking.
//
// The entry type T provides
//   uint32_t fHashValue;          the hash of its key, set before Add
//   T*       fNextHashEntry;      next entry in the same bucket
//   bool     KeyEquals(const K& key) const;
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/assert.h"

template <class T, class K>
class OSHashTable {
 public:
  explicit OSHashTable(uint32_t bucketCount) : fBucketCount(bucketCount ? bucketCount : 1) {
    fBuckets = new (std::nothrow) T*[fBucketCount];
    QOR_ASSERT(fBuckets != nullptr);
    if (fBuckets != nullptr) std::memset(fBuckets, 0, sizeof(T*) * fBucketCount);
    fMask = (fBucketCount & (fBucketCount - 1)) == 0 ? fBucketCount - 1 : 0;
  }
  ~OSHashTable() { delete[] fBuckets; }
  OSHashTable(const OSHashTable&) = delete;
  OSHashTable& operator=(const OSHashTable&) = delete;

  uint32_t BucketOf(uint32_t hash) const { return fMask != 0 ? (hash & fMask) : (hash % fBucketCount); }

  // New entries go to the head of their bucket.
  void Add(T* entry) {
    uint32_t b = BucketOf(entry->fHashValue);
    entry->fNextHashEntry = fBuckets[b];
    fBuckets[b] = entry;
    ++fNumEntries;
  }

  // Unlinks entry from its bucket; an entry that is not in the table is left alone.
  void Remove(T* entry) {
    T** link = &fBuckets[BucketOf(entry->fHashValue)];
    while (*link != nullptr) {
      if (*link == entry) {
        *link = entry->fNextHashEntry;
        entry->fNextHashEntry = nullptr;
        --fNumEntries;
        return;
      }
      link = &(*link)->fNextHashEntry;
    }
  }

  // First entry of the key's bucket whose key is equal, or null.
  T* Map(const K& key, uint32_t hash) const {
    for (T* e = fBuckets[BucketOf(hash)]; e != nullptr; e = e->fNextHashEntry)
      if (e->KeyEquals(key)) return e;
    return nullptr;
  }

  uint64_t GetNumEntries() const { return fNumEntries; }
  uint32_t GetBucketCount() const { return fBucketCount; }
  uint32_t GetMask() const { return fMask; }
  T* GetBucket(uint32_t index) const { return index < fBucketCount ? fBuckets[index] : nullptr; }

 private:
  T** fBuckets = nullptr;
  uint32_t fBucketCount;
  uint32_t fMask = 0;
  uint64_t fNumEntries = 0;
};
