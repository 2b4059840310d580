/*
 * Keeps entries in an array where the children of slot i sit at 2i and 2i+1 and no parent has a
 * larger key than its child. Insert appends and sifts up; removal fills the hole with the last
 * entry and sifts it into place. An entry's fHeap is set exactly while it is stored here, and the
 * heap never owns the entry.
 */
#include "CommonUtilitiesLib/OSHeap.h"

#include <cstring>

#include "platform/assert.h"

OSHeap::OSHeap(uint32_t capacity) : fCapacity(capacity < 2 ? 2 : capacity) {
  fArray = new OSHeapEntry*[fCapacity];
  std::memset(fArray, 0, sizeof(OSHeapEntry*) * fCapacity);
}

OSHeap::~OSHeap() {
  // Entries outlive the heap, so their membership is cleared to keep them from pointing at it.
  for (uint32_t i = 1; i < fFreeIndex; ++i) fArray[i]->fHeap = nullptr;
  delete[] fArray;
}

void OSHeap::Insert(OSHeapEntry* entry) {
  QOR_ASSERT(entry != nullptr && entry->fHeap == nullptr);
  if (entry == nullptr || entry->fHeap != nullptr) return;
  // Slot 0 is unused, so capacity 2 holds one entry and the second Insert grows the array to 4.
  if (fArray == nullptr || fFreeIndex == fCapacity) {
    uint32_t newCapacity = fCapacity * 2;
    OSHeapEntry** grown = new OSHeapEntry*[newCapacity];
    std::memset(grown, 0, sizeof(OSHeapEntry*) * newCapacity);
    if (fArray != nullptr) std::memcpy(grown, fArray, sizeof(OSHeapEntry*) * fFreeIndex);
    delete[] fArray;
    fArray = grown;
    fCapacity = newCapacity;
  }
  fArray[fFreeIndex] = entry;
  entry->fHeap = this;
  SiftUp(fFreeIndex);
  ++fFreeIndex;
}

// Equal keys never pass each other upward.
void OSHeap::SiftUp(uint32_t index) {
  while (index > 1 && fArray[index]->fKey < fArray[index / 2]->fKey) {
    OSHeapEntry* tmp = fArray[index / 2];
    fArray[index / 2] = fArray[index];
    fArray[index] = tmp;
    index /= 2;
  }
}

// Swaps with the smaller child until neither is smaller. Equal keys do not leave in insertion
// order: A, B, C with the same key pop as A, C, B.
void OSHeap::SiftDown(uint32_t index) {
  for (;;) {
    uint32_t pick = index;
    uint32_t left = index * 2;
    uint32_t right = left + 1;
    if (left < fFreeIndex && fArray[left]->fKey < fArray[pick]->fKey) pick = left;
    if (right < fFreeIndex && fArray[right]->fKey < fArray[pick]->fKey) pick = right;
    if (pick == index) return;
    OSHeapEntry* tmp = fArray[pick];
    fArray[pick] = fArray[index];
    fArray[index] = tmp;
    index = pick;
  }
}

OSHeapEntry* OSHeap::ExtractAt(uint32_t index) {
  if (fArray == nullptr || index < 1 || index >= fFreeIndex) return nullptr;
  OSHeapEntry* victim = fArray[index];
  victim->fHeap = nullptr;
  fArray[index] = fArray[fFreeIndex - 1];
  fArray[fFreeIndex - 1] = nullptr;
  --fFreeIndex;
  // False when the victim was the last entry, since nothing was moved into its slot.
  if (index < fFreeIndex) {
    SiftDown(index);
    // An entry taken from the middle may be replaced by one smaller than that slot's
    // parent; without this it would stay buried below larger keys.
    SiftUp(index);
  }
  return victim;
}

OSHeapEntry* OSHeap::Remove(OSHeapEntry* entry) {
  if (fArray == nullptr || entry == nullptr || entry->fHeap != this) return nullptr;
  // The entry does not store its slot, so removal searches the array linearly.
  for (uint32_t i = 1; i < fFreeIndex; ++i)
    if (fArray[i] == entry) return ExtractAt(i);
  return nullptr;
}
