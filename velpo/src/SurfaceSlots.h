// The offscreen surfaces of the registered video windows: a table of 256 slots, and an index
// from window handle to slot in 256 buckets chosen by the handle's low 8 bits.
#pragma once

#include <array>
#include <forward_list>

#include "platform/ddraw.h"

namespace velpo {

struct SurfaceSlot {
  IDirectDrawSurface* surface = nullptr;  // null: free
  int width = 0;
  int height = 0;
  HWND window = nullptr;
};

class SurfaceSlots {
 public:
  static constexpr int kSlots = 256;

  void Clear();  // forgets every surface without releasing it
  // A free slot, searching up from the last one handed out and wrapping; -1 when every slot is taken.
  int FindFree() const;
  void Fill(int index, const SurfaceSlot& slot);  // and remembers it as the last handed out
  SurfaceSlot& At(int index) { return m_slots[index]; }
  const std::array<SurfaceSlot, kSlots>& All() const { return m_slots; }

 private:
  std::array<SurfaceSlot, kSlots> m_slots{};
  int m_last = 0;
};

class WindowIndex {
 public:
  void Clear();
  void Add(HWND window, int slot);  // at the head of its bucket
  // The window's slot (compared through the slot's window handle); -1 when unknown.
  int Find(HWND window, const SurfaceSlots& slots) const;
  void Remove(HWND window, int slot);

 private:
  static size_t Bucket(HWND window);
  std::array<std::forward_list<int>, 256> m_buckets;
};

}  // namespace velpo
