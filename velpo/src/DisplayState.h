// Everything the display library keeps: one DirectDraw set-up for the process, shared by every
// video window. The exported object carries none of it.
#pragma once

#include <cstdint>
#include <mutex>

#include "SurfaceSlots.h"
#include "VelpoLog.h"
#include "platform/ddraw.h"
#include "platform/gdi.h"

namespace velpo {

struct FormatCandidate {
  const char* name;
  DWORD fourcc;
  bool swapChroma;  // V plane first in the surface
  DDPIXELFORMAT format;
};

// In order of preference.
const FormatCandidate* FormatCandidates(int* count);

struct DisplayState {
  bool initialised = false;
  bool configRead = false;
  int debugLevel = 0;
  int overlayWanted = 0;
  int64_t keyColour = 0x00100000;  // COLORREF; -1 turns the key set-up off
  int64_t physicalKey = -1;        // the key as the primary surface stores it
  HBRUSH keyBrush = nullptr;
  HWND boundary = nullptr;
  IDirectDraw* dd = nullptr;
  IDirectDrawSurface* primary = nullptr;
  IDirectDrawSurface* overlay = nullptr;
  IDirectDrawClipper* clipper = nullptr;
  const FormatCandidate* format = nullptr;
  SurfaceSlots slots;
  WindowIndex index;
  VelpoLog log;

  bool Debug() const { return debugLevel != 0; }
  // Logs the result of a DirectDraw call at debug level.
  void Logged(HRESULT hr, const char* call) {
    if (Debug()) log.Result(hr, call);
  }
  // Lets go of the DirectDraw objects of an earlier set-up.
  void ReleaseObjects();
};

DisplayState& State();
// Serialises the display calls; recursive, as a registration may release first.
std::recursive_mutex& DisplayLock();

// The calls behind CDDrawDisplay, run under the display lock.
int Initialise(HWND boundary);
int ReleaseWindow(HWND video);

// Debug-level log lines of the driver's capabilities and of a surface description.
void LogCaps(VelpoLog& log, const DDCAPS& caps);
void LogSurfaceDesc(VelpoLog& log, const char* prefix, const DDSURFACEDESC& desc);

// Back to the state of a fresh process (ddraw.cfg unread, nothing set up); for tests.
void ResetDisplayStateForTests();

}  // namespace velpo
