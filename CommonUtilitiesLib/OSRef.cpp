/*
 * One mutex guards the table, so a lookup finds an entry and raises its count in a single step
 * that Unregister cannot cut into.
 */
#include "CommonUtilitiesLib/OSRef.h"

#include "platform/assert.h"

void OSRef::Set(const StrPtrLen& key, void* object) {
  fString = key;
  fObject = object;
  fHashValue = HashString(key);
}

uint32_t OSRef::HashString(const StrPtrLen& key) {
  uint32_t n = key.Len;
  if (n == 0 || key.Ptr == nullptr) return 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(key.Ptr);
  // A 10-byte key gives q = 2 and sums bytes 0, 2, 4, 6 and 9. Below 4 bytes q is 0, so the first
  // byte counts four times: "abc" gives 3 × (4 × 97 + 99) = 1461.
  uint32_t q = n / 4;
  uint32_t sum = static_cast<uint32_t>(b[0]) + b[q] + b[2 * q] + b[3 * q] + b[n - 1];
  return n * sum;
}

int OSRefRegistry::Register(OSRef* ref) {
  OSMutexLocker locker(&fMutex);
  QOR_ASSERT(ref->fRefCount.load() == 0);
  if (fTable.Map(ref->fString, ref->fHashValue) != nullptr) return 1;
  fTable.Add(ref);
  return 0;
}

OSRef* OSRefRegistry::Lookup(const StrPtrLen& key) {
  uint32_t hash = OSRef::HashString(key);
  OSMutexLocker locker(&fMutex);
  OSRef* ref = fTable.Map(key, hash);
  if (ref != nullptr) ref->fRefCount.fetch_add(1);
  return ref;
}

void OSRefRegistry::Release(OSRef* ref) {
  OSMutexLocker locker(&fMutex);
  QOR_ASSERT(ref->fRefCount.load() > 0);
  ref->fRefCount.fetch_sub(1);
  // Unregister tests the count again after a wake-up, so a release that still leaves too many
  // lookups just sends it back to waiting.
  ref->fCond.Signal();
}

void OSRefRegistry::Unregister(OSRef* ref, uint32_t leaveCount) {
  OSMutexLocker locker(&fMutex);
  while (ref->fRefCount.load() > leaveCount) ref->fCond.Wait(&fMutex, 0);
  fTable.Remove(ref);
}

uint64_t OSRefRegistry::GetNumRefsInTable() {
  OSMutexLocker locker(&fMutex);
  return fTable.GetNumEntries();
}
