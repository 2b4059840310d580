/*
 * Holds the one display state and its lock, both built on first use, together with the table of
 * surface formats and the teardown that Initialise runs before each new set-up.
 */
#include "DisplayState.h"

namespace velpo {

namespace {

constexpr DDPIXELFORMAT FourCCFormat(DWORD fourcc) {
  return DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_FOURCC, fourcc, 0, 0, 0, 0, 0};
}

// ChooseFormat takes the first entry the driver lists, so reordering changes the format in use;
// swapChroma must match the plane order of the code.
constexpr FormatCandidate kCandidates[] = {
    {"YV12", MAKEFOURCC('Y', 'V', '1', '2'), true, FourCCFormat(MAKEFOURCC('Y', 'V', '1', '2'))},
    {"I420", MAKEFOURCC('I', '4', '2', '0'), false, FourCCFormat(MAKEFOURCC('I', '4', '2', '0'))},
    {"IYUV", MAKEFOURCC('I', 'Y', 'U', 'V'), false, FourCCFormat(MAKEFOURCC('I', 'Y', 'U', 'V'))},
};

}  // namespace

const FormatCandidate* FormatCandidates(int* count) {
  *count = static_cast<int>(sizeof kCandidates / sizeof kCandidates[0]);
  return kCandidates;
}

DisplayState& State() {
  static DisplayState state;
  return state;
}

std::recursive_mutex& DisplayLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Surfaces are released before Clear, which only forgets the pointers, and the DirectDraw object
// after everything created from it. The index and the settings are left to the caller.
void DisplayState::ReleaseObjects() {
  for (int i = 0; i < SurfaceSlots::kSlots; ++i) {
    if (slots.At(i).surface) slots.At(i).surface->Release();
  }
  slots.Clear();
  if (overlay) overlay->Release();
  if (clipper) clipper->Release();
  if (primary) primary->Release();
  if (dd) dd->Release();
  if (keyBrush) DeleteObject(keyBrush);
  overlay = nullptr;
  clipper = nullptr;
  primary = nullptr;
  dd = nullptr;
  keyBrush = nullptr;
  format = nullptr;
  physicalKey = -1;
}

void ResetDisplayStateForTests() {
  std::lock_guard<std::recursive_mutex> g(DisplayLock());
  DisplayState& st = State();
  st.ReleaseObjects();
  st.index.Clear();
  st.log.Close();
  st.initialised = false;
  st.configRead = false;
  st.debugLevel = 0;
  st.overlayWanted = 0;
  st.boundary = nullptr;
}

}  // namespace velpo
