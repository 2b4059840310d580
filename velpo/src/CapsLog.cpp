// The capability and surface-description lines of velpo.log.
#include "DisplayState.h"

namespace velpo {

namespace {

// Pairs a constant's spelling with its bit so that one loop can log a whole flag word. Nothing
// checks that the two halves of an entry agree.
struct Flag {
  const char* name;
  DWORD bit;
};

// Bits looked up in DDCAPS::dwCaps. Table order is the order of the log lines, and a capability
// without an entry shows up only in the raw dwCaps value.
constexpr Flag kCapsFlags[] = {
    {"DDCAPS_OVERLAY", DDCAPS_OVERLAY},
    {"DDCAPS_OVERLAYCANTCLIP", DDCAPS_OVERLAYCANTCLIP},
    {"DDCAPS_OVERLAYFOURCC", DDCAPS_OVERLAYFOURCC},
    {"DDCAPS_OVERLAYSTRETCH", DDCAPS_OVERLAYSTRETCH},
    {"DDCAPS_ALIGNBOUNDARYDEST", DDCAPS_ALIGNBOUNDARYDEST},
    {"DDCAPS_ALIGNSIZEDEST", DDCAPS_ALIGNSIZEDEST},
    {"DDCAPS_ALIGNBOUNDARYSRC", DDCAPS_ALIGNBOUNDARYSRC},
    {"DDCAPS_ALIGNSIZESRC", DDCAPS_ALIGNSIZESRC},
    {"DDCAPS_ALIGNSTRIDE", DDCAPS_ALIGNSTRIDE},
    {"DDCAPS_BLT", DDCAPS_BLT},
    {"DDCAPS_BLTFOURCC", DDCAPS_BLTFOURCC},
    {"DDCAPS_BLTSTRETCH", DDCAPS_BLTSTRETCH},
    {"DDCAPS_COLORKEY", DDCAPS_COLORKEY},
    {"DDCAPS_CANCLIP", DDCAPS_CANCLIP},
    {"DDCAPS_CANCLIPSTRETCHED", DDCAPS_CANCLIPSTRETCHED},
};

constexpr Flag kSurfaceCaps[] = {
    {"DDSCAPS_OFFSCREENPLAIN", DDSCAPS_OFFSCREENPLAIN},
    {"DDSCAPS_OVERLAY", DDSCAPS_OVERLAY},
    {"DDSCAPS_PRIMARYSURFACE", DDSCAPS_PRIMARYSURFACE},
    {"DDSCAPS_SYSTEMMEMORY", DDSCAPS_SYSTEMMEMORY},
    {"DDSCAPS_VIDEOMEMORY", DDSCAPS_VIDEOMEMORY},
    {"DDSCAPS_VISIBLE", DDSCAPS_VISIBLE},
};

// Bits of DDSURFACEDESC::dwFlags, which say which members of the description hold valid values.
constexpr Flag kDescFlags[] = {
    {"DDSD_CAPS", DDSD_CAPS},
    {"DDSD_HEIGHT", DDSD_HEIGHT},
    {"DDSD_WIDTH", DDSD_WIDTH},
    {"DDSD_PITCH", DDSD_PITCH},
    {"DDSD_BACKBUFFERCOUNT", DDSD_BACKBUFFERCOUNT},
    {"DDSD_ZBUFFERBITDEPTH", DDSD_ZBUFFERBITDEPTH},
    {"DDSD_ALPHABITDEPTH", DDSD_ALPHABITDEPTH},
    {"DDSD_LPSURFACE", DDSD_LPSURFACE},
    {"DDSD_PIXELFORMAT", DDSD_PIXELFORMAT},
    {"DDSD_CKDESTOVERLAY", DDSD_CKDESTOVERLAY},
    {"DDSD_CKDESTBLT", DDSD_CKDESTBLT},
    {"DDSD_CKSRCOVERLAY", DDSD_CKSRCOVERLAY},
    {"DDSD_CKSRCBLT", DDSD_CKSRCBLT},
};

}  // namespace

// Writes to the log without a debug check of its own; Initialise calls it only when Debug() holds.
void LogCaps(VelpoLog& log, const DDCAPS& caps) {
  log.Printf("dwCaps: %#x\n", caps.dwCaps);
  // Prints the masked bit itself, not 0 or 1: with DDCAPS_BLT (0x40) set the line ends in 0x40,
  // and with it clear in a bare 0, since %#x gives zero no prefix.
  for (const Flag& f : kCapsFlags) log.Printf("%s: %#x\n", f.name, caps.dwCaps & f.bit);
  log.Printf("dwAlignBoundarySrc: %u\n", caps.dwAlignBoundarySrc);
  log.Printf("dwAlignSizeSrc: %u\n", caps.dwAlignSizeSrc);
  log.Printf("dwAlignBoundaryDest: %u\n", caps.dwAlignBoundaryDest);
  log.Printf("dwAlignSizeDest: %u\n", caps.dwAlignSizeDest);
  log.Printf("dwAlignStrideAlign: %u\n", caps.dwAlignStrideAlign);
  log.Printf("dwMaxVisibleOverlays: %u\n", caps.dwMaxVisibleOverlays);
  log.Printf("dwCurrVisibleOverlays: %u\n", caps.dwCurrVisibleOverlays);
  log.Printf("dwVidMemTotal: %u\n", caps.dwVidMemTotal);
  log.Printf("dwVidMemFree: %u\n", caps.dwVidMemFree);
  log.Printf("dwMinOverlayStretch: %u\n", caps.dwMinOverlayStretch);
  log.Printf("dwMaxOverlayStretch: %u\n", caps.dwMaxOverlayStretch);
  log.Printf("ddsCaps: %#x\n", caps.ddsCaps.dwCaps);
  for (const Flag& f : kSurfaceCaps) log.Printf("ddsCaps %s: %#x\n", f.name, caps.ddsCaps.dwCaps & f.bit);
  log.Printf("dwFXCaps: %#x\n", caps.dwFXCaps);
}

void LogSurfaceDesc(VelpoLog& log, const char* prefix, const DDSURFACEDESC& desc) {
  // Decimal here, unlike the hex of LogCaps: a set DDSD_PITCH (8) logs as "offscreen: DDSD_PITCH:
  // 8".
  for (const Flag& f : kDescFlags) log.Printf("%s: %s: %d\n", prefix, f.name, static_cast<int>(desc.dwFlags & f.bit));
  // Size and pitch are printed whether or not their flags are set, so they mean something only
  // together with the flag lines above them.
  log.Printf("%s: width %d, height %d\n", prefix, static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight));
  log.Printf("%s: lPitch: %d\n", prefix, static_cast<int>(desc.lPitch));
}

}  // namespace velpo
