// Setting DirectDraw up for the boundary (top-level) window.
#include <algorithm>
#include <cstring>
#include <string>

#include "DDrawConfig.h"
#include "DisplayState.h"

namespace velpo {

namespace {

constexpr DWORD kOverlayCap = 0x800;
constexpr DWORD kMaxFourCC = 64;

// For the log only. Codes are read low byte first, so MAKEFOURCC('Y','V','1','2') prints as YV12;
// bytes outside printable ASCII become '?'.
std::string FourCCText(const DWORD* codes, DWORD count) {
  std::string text;
  for (DWORD i = 0; i < count; ++i) {
    if (i) text += ' ';
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>((codes[i] >> (8 * b)) & 0xFF);
      text += c >= 0x20 && c < 0x7F ? c : '?';
    }
  }
  return text;
}

// The first candidate the driver lists.
const FormatCandidate* ChooseFormat(const DWORD* codes, DWORD count) {
  int candidates = 0;
  const FormatCandidate* table = FormatCandidates(&candidates);
  for (int i = 0; i < candidates; ++i) {
    if (std::find(codes, codes + count, table[i].fourcc) != codes + count) return &table[i];
  }
  return nullptr;
}

void ReadConfigOnce(DisplayState& st) {
  if (st.configRead) return;
  // Set before reading, so a missing ddraw.cfg is not looked for again, and an overlay switched
  // off during one set-up stays off in later ones.
  st.configRead = true;
  const DDrawConfig config = ReadDDrawConfig("ddraw.cfg");
  st.debugLevel = config.debug;
  st.overlayWanted = config.overlay;
  if (st.Debug()) st.log.Open("velpo.log");
}

// Paints the key into the screen's top-left pixel and reads back how the primary stores it.
int64_t PhysicalKey(DisplayState& st) {
  HDC dc = nullptr;
  if (st.primary->GetDC(&dc) == DD_OK) {
    // The conversion is left to GDI, as the stored value depends on the display format: the
    // COLORREF 0x00100000 is blue 16, which an XRGB primary keeps in its low byte.
    SetPixel(dc, 0, 0, static_cast<COLORREF>(st.keyColour));
    st.primary->ReleaseDC(dc);
  }
  DDSURFACEDESC ddsd{};
  ddsd.dwSize = sizeof ddsd;
  HRESULT hr;
  // Lock is called without a wait flag, so it is repeated while the surface is busy drawing.
  while ((hr = st.primary->Lock(nullptr, &ddsd, 0, nullptr)) == DDERR_WASSTILLDRAWING) {
  }
  if (hr != DD_OK) return -1;
  uint32_t word = 0;
  std::memcpy(&word, ddsd.lpSurface, sizeof word);
  const DWORD bits = ddsd.ddpfPixelFormat.dwRGBBitCount;
  // Four bytes were read, but a narrower pixel fills only part of them: at 16 bits the mask 0xFFFF
  // drops the neighbouring pixel. At 32 bits the shift would be undefined, hence the test.
  if (bits < 32) word &= (1u << bits) - 1;
  st.primary->Unlock(nullptr);
  return word;
}

void CreateOverlay(DisplayState& st) {
  RECT client;
  GetClientRect(st.boundary, &client);
  DDSURFACEDESC ddsd{};
  ddsd.dwSize = sizeof ddsd;
  ddsd.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  ddsd.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY;
  // One pixel more than the client area each way: 640x480 gives a 641x481 surface.
  ddsd.dwWidth = static_cast<DWORD>(client.right - client.left + 1);
  ddsd.dwHeight = static_cast<DWORD>(client.bottom - client.top + 1);
  ddsd.ddpfPixelFormat = st.format->format;
  HRESULT hr = st.dd->CreateSurface(&ddsd, &st.overlay, nullptr);
  st.Logged(hr, "hr = pDD->CreateSurface(&ddsd, &pSOverlay, NULL)");
  if (hr != DD_OK) {
    st.overlay = nullptr;
    st.log.Printf("create overlay failed, disabling overlay\n");
    // Failure here does not fail the set-up; DDrawDispUpdate then draws on the primary instead.
    st.overlayWanted = 0;
    return;
  }
  DDSCAPS caps{};
  hr = st.overlay->GetCaps(&caps);
  st.Logged(hr, "hr = pSOverlay->GetCaps(&ddscaps)");
  st.log.Printf("overlay: dwCaps: %#x\n", caps.dwCaps);
  st.log.Printf("overlay: DDSCAPS_VIDEOMEMORY: %#x\n", caps.dwCaps & DDSCAPS_VIDEOMEMORY);
  st.log.Printf("overlay: DDSCAPS_VISIBLE: %#x\n", caps.dwCaps & DDSCAPS_VISIBLE);
}

}  // namespace

// Tears down any earlier set-up and builds a new one in dependency order. A failure returns 0 and
// leaves the objects made so far in the state, where the next call's ReleaseObjects lets them go.
int Initialise(HWND boundary) {
  DisplayState& st = State();
  // ReleaseObjects empties the slots but not the index, so the index is cleared here; video
  // windows must be registered again after a new set-up.
  st.index.Clear();
  // A null window is reported as success with initialised unchanged, so callers that need a
  // working set-up must check the flag too.
  if (!boundary) return 1;
  ReadConfigOnce(st);
  st.boundary = boundary;
  st.log.Printf("boundary HWND: %#x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(boundary)));
  st.initialised = false;
  st.ReleaseObjects();

  HRESULT hr = DirectDrawCreate(nullptr, &st.dd, nullptr);
  st.Logged(hr, "hr = DirectDrawCreate(0, &pDD, 0)");
  if (hr != DD_OK) {
    st.dd = nullptr;
    return 0;
  }
  hr = st.dd->SetCooperativeLevel(boundary, DDSCL_NORMAL);
  st.Logged(hr, "hr = pDD->SetCooperativeLevel(boundary, 0x00000008l)");
  if (hr != DD_OK) return 0;

  DDCAPS caps{};
  caps.dwSize = sizeof caps;
  hr = st.dd->GetCaps(&caps, nullptr);
  st.Logged(hr, "hr = pDD->GetCaps(&ddcaps, 0)");
  if (st.Debug()) LogCaps(st.log, caps);
  if (!(caps.dwCaps & kOverlayCap)) {
    st.log.Printf("disable overlay as no hw support\n");
    st.overlayWanted = 0;
  }

  DWORD fcc[kMaxFourCC] = {};
  DWORD n = kMaxFourCC;
  hr = IDirectDraw_GetFourCCCodes(st.dd, &n, fcc);
  st.Logged(hr, "hr = IDirectDraw_GetFourCCCodes(pDD, &n, fcc)");
  if (hr != DD_OK) n = 0;
  // n comes back from the driver; capping it at 64 keeps the later reads inside fcc.
  n = std::min(n, kMaxFourCC);
  st.log.Printf("FOURCC: %s\n", FourCCText(fcc, n).c_str());
  st.format = ChooseFormat(fcc, n);
  if (!st.format) return 0;
  st.log.Printf("selected_format: %s\n", st.format->name);

  DDSURFACEDESC ddsd{};
  ddsd.dwSize = sizeof ddsd;
  ddsd.dwFlags = DDSD_CAPS;
  ddsd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  hr = st.dd->CreateSurface(&ddsd, &st.primary, nullptr);
  st.Logged(hr, "hr = pDD->CreateSurface(&ddsd, &pSPrimary, 0)");
  if (hr != DD_OK) {
    st.primary = nullptr;
    return 0;
  }

  if (st.keyColour != -1) {
    // Needs the primary surface, and runs before the clipper is attached to it.
    st.physicalKey = PhysicalKey(st);
    DDCOLORKEY key{};
    key.dwColorSpaceLowValue = static_cast<DWORD>(st.physicalKey);
    key.dwColorSpaceHighValue = static_cast<DWORD>(st.physicalKey);
    hr = st.primary->SetColorKey(DDCKEY_DESTOVERLAY, &key);
    st.Logged(hr, "hr = pSPrimary->SetColorKey(0x00000004l, &ovKey)");
    if (hr != DD_OK) return 0;
  }
  st.keyBrush = CreateSolidBrush(static_cast<COLORREF>(st.keyColour));

  hr = st.dd->CreateClipper(0, &st.clipper, nullptr);
  st.Logged(hr, "hr = pDD->CreateClipper(0, &pClipper, 0)");
  if (hr != DD_OK) {
    st.clipper = nullptr;
    return 0;
  }
  hr = st.clipper->SetHWnd(0, boundary);
  st.Logged(hr, "hr = pClipper->SetHWnd(0, boundary)");
  // Blits to the primary are from now on cut to the visible part of the boundary window.
  hr = st.primary->SetClipper(st.clipper);
  st.Logged(hr, "hr = pSPrimary->SetClipper(pClipper)");

  if (st.overlayWanted) CreateOverlay(st);
  // Set last, so that after a failed attempt DDrawDispCreate tries the set-up again.
  st.initialised = true;
  return 1;
}

}  // namespace velpo
