// The software display driver's settings and injected faults, shared by every DirectDraw
// object of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ddraw.h"

namespace plat::ddraw::detail {

class Driver {
 public:
  static constexpr size_t kVideoMemory = 256u << 20;

  static Driver& Get();

  std::vector<DWORD> FourCC();
  bool Lists(DWORD fourcc);
  bool HasOverlay();
  // Surfaces remember the epoch they were made or restored in; a mode change starts a new one.
  uint64_t Epoch();
  // True when this Lock has to answer that the blitter is still drawing.
  bool StillDrawing(DWORD lockFlags);

  bool Reserve(size_t bytes);  // video memory
  void Free(size_t bytes);
  size_t FreeMemory();
  bool ClaimOverlay();  // the hardware has one overlay
  void ReleaseOverlay();
  int OverlaysInUse();

  void SetFourCC(const std::vector<DWORD>& codes);
  void SetOverlay(bool on);
  void LoseAll();
  void AnswerStillDrawing(int locks);
  void Reset();  // the environment's settings, no faults

 private:
  Driver();
  void ResetLocked();

  std::mutex m_mutex;
  std::vector<DWORD> m_fourcc;
  bool m_overlay = true;
  uint64_t m_epoch = 1;
  int m_stillDrawing = 0;
  size_t m_used = 0;
  int m_overlays = 0;
};

}  // namespace plat::ddraw::detail
