// Reference-counted registry entries: an object published under a string key. Lookup
// raises the count, Release lowers it, and Unregister waits until no lookup is left
// outstanding, so an object can be withdrawn while other threads use it.
#pragma once

#include <atomic>
#include <cstdint>

#include "CommonUtilitiesLib/OSCond.h"
#include "CommonUtilitiesLib/OSHashTable.h"
#include "CommonUtilitiesLib/OSMutex.h"
#include "CommonUtilitiesLib/StrPtrLen.h"

class OSRef {
 public:
  OSRef() = default;
  OSRef(const StrPtrLen& key, void* object) { Set(key, object); }
  OSRef(const OSRef&) = delete;
  OSRef& operator=(const OSRef&) = delete;

  // The key's bytes stay owned by the caller (normally the registered object).
  void Set(const StrPtrLen& key, void* object);

  void* GetObject() { return fObject; }
  StrPtrLen* GetString() { return &fString; }
  uint32_t GetRefCount() { return fRefCount.load(); }
  uint32_t GetHashValue() const { return fHashValue; }

  // n × (b[0] + b[q] + b[2q] + b[3q] + b[n-1]) with q = n / 4: reads five bytes only.
  static uint32_t HashString(const StrPtrLen& key);

  // For the hash table.
  bool KeyEquals(const StrPtrLen& key) const { return fString.Equal(key); }
  uint32_t fHashValue = 0;
  OSRef* fNextHashEntry = nullptr;

 private:
  friend class OSRefRegistry;
  void* fObject = nullptr;
  StrPtrLen fString;
  std::atomic<uint32_t> fRefCount{0};
  OSCond fCond;  // signalled on every release
};

class OSRefRegistry {
 public:
  explicit OSRefRegistry(uint32_t bucketCount = 1193) : fTable(bucketCount) {}
  OSRefRegistry(const OSRefRegistry&) = delete;
  OSRefRegistry& operator=(const OSRefRegistry&) = delete;

  // 0 when added; 1 when an entry with an equal key is already there (nothing added).
  int Register(OSRef* ref);
  // The entry with its count raised, or null.
  OSRef* Lookup(const StrPtrLen& key);
  void Release(OSRef* ref);
  // Waits until at most leaveCount lookups are outstanding, then removes the entry.
  void Unregister(OSRef* ref, uint32_t leaveCount = 0);
  uint64_t GetNumRefsInTable();

  OSMutex* GetMutex() { return &fMutex; }

 private:
  OSHashTable<OSRef, StrPtrLen> fTable;
  OSMutex fMutex;
};
