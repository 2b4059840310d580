// The process-wide live camera list (guarded by the camera manager's lock) and small helpers
// shared by the manager's source files.
#pragma once

#include <cstddef>
#include <list>

#include "lumora/CameraMngr.h"

namespace camlist {

std::list<_CAM_INFO>& Live();

// Copies at most maxChars characters of src (itself at most srcSize bytes, not necessarily
// terminated) into dst of dstSize bytes, always terminated.
void CopyText(char* dst, size_t dstSize, const char* src, size_t srcSize, size_t maxChars);

inline int CameraOf(int channelWord) {
  return channelWord & 0xFFFF;
}
inline int SlotOf(int channelWord) {
  return (channelWord >> 16) & 0xFF;
}
// Channel numbers above 3 have no slot in _CAM_INFO::players.
inline bool HasSlot(int slot) {
  return slot >= 0 && slot < 4;
}
inline bool SameCamera(const _CAM_INFO& entry, int camera) {
  return (entry.cameraId & 0xFFFF) == camera;
}

}  // namespace camlist
