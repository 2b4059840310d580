// Binary min-heap of intrusive entries keyed by a signed 64-bit time (OS::NowMsec
// milliseconds). Slot 0 is unused; the heap holds fFreeIndex - 1 entries.
#pragma once

#include <cstdint>

class OSHeap;

class OSHeapEntry {
 public:
  explicit OSHeapEntry(void* enclosingObject = nullptr) : fEnclosingObject(enclosingObject) {}
  OSHeapEntry(const OSHeapEntry&) = delete;
  OSHeapEntry& operator=(const OSHeapEntry&) = delete;

  void SetValue(int64_t key) { fKey = key; }
  int64_t GetValue() const { return fKey; }
  void* GetEnclosingObject() const { return fEnclosingObject; }
  OSHeap* GetHeap() const { return fHeap; }
  bool IsMemberOfAnyHeap() const { return fHeap != nullptr; }

 private:
  friend class OSHeap;
  int64_t fKey = 0;
  void* const fEnclosingObject;
  OSHeap* fHeap = nullptr;
};

class OSHeap {
 public:
  // A capacity below 2 becomes 2.
  explicit OSHeap(uint32_t capacity = 1024);
  ~OSHeap();
  OSHeap(const OSHeap&) = delete;
  OSHeap& operator=(const OSHeap&) = delete;

  void Insert(OSHeapEntry* entry);
  OSHeapEntry* PopMin() { return ExtractAt(1); }
  // Null when index holds no entry.
  OSHeapEntry* ExtractAt(uint32_t index);
  // Null when the entry is not in this heap.
  OSHeapEntry* Remove(OSHeapEntry* entry);
  OSHeapEntry* Min() const { return fFreeIndex > 1 ? fArray[1] : nullptr; }
  uint32_t CurrentHeapSize() const { return fFreeIndex - 1; }
  uint32_t GetCapacity() const { return fCapacity; }

 private:
  void SiftUp(uint32_t index);
  void SiftDown(uint32_t index);

  OSHeapEntry** fArray = nullptr;
  uint32_t fFreeIndex = 1;
  uint32_t fCapacity;
};
