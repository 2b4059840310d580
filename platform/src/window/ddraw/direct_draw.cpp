// The DirectDraw object: capabilities, the FOURCC list and surface creation of the software
// driver.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "../window_tree.h"
#include "counted.h"
#include "driver.h"
#include "surfaces.h"
#include "yuv_layout.h"

namespace plat::ddraw::detail {

namespace {

// Bounds the sums in YuvLayout: at 8192 x 8192 the pitch is 8192 and the picture takes 8192 * 8192
// * 3 / 2 = 100663296 bytes, 96 MiB of the driver's 256.
constexpr int kMaxSurfaceSide = 8192;

// Keeps nothing but the cooperative flag. Video memory, the FOURCC list and the overlay claim live
// in the process-wide Driver, so two DirectDraw objects share one budget and one overlay. Surfaces
// hold no pointer back to their maker and may outlive it.
class DirectDraw : public Counted<IDirectDraw> {
 public:
  HRESULT SetCooperativeLevel(HWND wnd, DWORD flags) override {
    if (flags != DDSCL_NORMAL) return DDERR_UNSUPPORTED;  // no exclusive or full-screen modes
    if (wnd && !win::detail::WindowTree::Get().Exists(win::detail::IdOf(wnd))) return DDERR_INVALIDPARAMS;
    // CreateSurface refuses to work until this is set; a later call that fails leaves it set.
    m_cooperative = true;
    return DD_OK;
  }

  HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) override {
    if (!driverCaps && !emulationCaps) return DDERR_INVALIDPARAMS;
    // Both sizes are checked before either structure is written, so a bad second one leaves the
    // first untouched.
    for (DDCAPS* caps : {driverCaps, emulationCaps}) {
      if (caps && caps->dwSize != sizeof(DDCAPS)) return DDERR_INVALIDPARAMS;
    }
    if (driverCaps) Describe(driverCaps);
    if (emulationCaps) Describe(emulationCaps);
    return DD_OK;
  }

  // Callers can ask twice: null codes gives the number, then an array of that length gets the
  // list. With three codes listed and *count = 2, two are copied and *count becomes 3, which shows
  // that the array was short.
  HRESULT GetFourCCCodes(DWORD* count, DWORD* codes) override {
    if (!count) return DDERR_INVALIDPARAMS;
    const std::vector<DWORD> list = Driver::Get().FourCC();
    if (codes) std::copy_n(list.begin(), std::min<size_t>(*count, list.size()), codes);
    *count = static_cast<DWORD>(list.size());
    return DD_OK;
  }

  HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, void* outer) override {
    if (!desc || !surface || outer || desc->dwSize != sizeof *desc) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (!m_cooperative) return DDERR_NOCOOPERATIVELEVELSET;
    if (!(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDCAPS;
    const DWORD caps = desc->ddsCaps.dwCaps;
    if (caps & DDSCAPS_PRIMARYSURFACE) {
      // The primary takes its size and format from the desktop, so a caller may not ask for its
      // own.
      if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
      *surface = new PrimarySurface();
      return DD_OK;
    }
    if (!(caps & (DDSCAPS_OVERLAY | DDSCAPS_OFFSCREENPLAIN))) return DDERR_INVALIDCAPS;
    if (caps & DDSCAPS_OVERLAY && !Driver::Get().HasOverlay()) return DDERR_NOOVERLAYHW;
    const DWORD need = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    if ((desc->dwFlags & need) != need) return DDERR_INVALIDPARAMS;
    const int width = static_cast<int>(desc->dwWidth);
    const int height = static_cast<int>(desc->dwHeight);
    // A dwWidth of 0x80000000 or more turns negative in the cast and is refused here along with
    // zero.
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
      return DDERR_INVALIDPARAMS;
    }
    const DDPIXELFORMAT& format = desc->ddpfPixelFormat;
    // The driver keeps only planar 4:2:0 pictures, and only in the formats it lists.
    if (!(format.dwFlags & DDPF_FOURCC) || !IsPlanar420(format.dwFourCC) || !Driver::Get().Lists(format.dwFourCC)) {
      return DDERR_INVALIDPIXELFORMAT;
    }
    // Chroma covers 2 x 2 blocks; the overlay takes pictures by blit only, so any size does.
    if (!(caps & DDSCAPS_OVERLAY) && (width % 2 || height % 2)) return DDERR_INVALIDPARAMS;
    const YuvLayout layout(width, height, format.dwFourCC);
    // HasOverlay above asks whether the hardware exists, this whether it is free. The claim and
    // the bytes reserved next belong to the surface, whose destructor returns both; if the
    // reservation fails no surface exists to do so, and the claim must be undone here or later
    // overlays would be refused.
    if (caps & DDSCAPS_OVERLAY && !Driver::Get().ClaimOverlay()) return DDERR_OUTOFCAPS;
    if (!Driver::Get().Reserve(layout.Bytes())) {
      if (caps & DDSCAPS_OVERLAY) Driver::Get().ReleaseOverlay();
      return DDERR_OUTOFVIDEOMEMORY;
    }
    // Zero stands for a request for system memory: an offscreen surface then reports
    // DDSCAPS_SYSTEMMEMORY, an overlay no memory kind.
    const DWORD memory = caps & DDSCAPS_SYSTEMMEMORY ? 0 : DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    if (caps & DDSCAPS_OVERLAY) {
      *surface = new OverlaySurface(layout, DDSCAPS_OVERLAY | memory);
    } else {
      *surface = new YuvSurface(layout, DDSCAPS_OFFSCREENPLAIN | (memory ? memory : DDSCAPS_SYSTEMMEMORY));
    }
    return DD_OK;
  }

  HRESULT CreateClipper(DWORD, IDirectDrawClipper** clipper, void* outer) override {
    if (!clipper || outer) return DDERR_INVALIDPARAMS;
    *clipper = new Clipper();
    return DD_OK;
  }

 private:
  ~DirectDraw() override = default;

  static void Describe(DDCAPS* caps) {
    const bool overlay = Driver::Get().HasOverlay();
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->dwCaps = DDCAPS_BLT | DDCAPS_BLTFOURCC | DDCAPS_BLTSTRETCH | DDCAPS_COLORKEY | DDCAPS_CANCLIP |
                   DDCAPS_CANCLIPSTRETCHED | DDCAPS_ALIGNSTRIDE | DDCAPS_GDI;
    caps->dwFXCaps = DDFXCAPS_BLTSTRETCHX | DDFXCAPS_BLTSTRETCHY | DDFXCAPS_BLTSHRINKX | DDFXCAPS_BLTSHRINKY;
    if (overlay) {
      caps->dwCaps |= DDCAPS_OVERLAY | DDCAPS_OVERLAYFOURCC | DDCAPS_OVERLAYSTRETCH | DDCAPS_OVERLAYCANTCLIP;
      caps->dwCKeyCaps = DDCKEYCAPS_DESTOVERLAY;
      caps->dwFXCaps |= DDFXCAPS_OVERLAYSTRETCHX | DDFXCAPS_OVERLAYSTRETCHY | DDFXCAPS_OVERLAYSHRINKX |
                        DDFXCAPS_OVERLAYSHRINKY;
      caps->dwMaxVisibleOverlays = 1;
      caps->dwCurrVisibleOverlays = static_cast<DWORD>(Driver::Get().OverlaysInUse());
      caps->dwMinOverlayStretch = 1;
      caps->dwMaxOverlayStretch = 100000;
    }
    caps->dwVidMemTotal = static_cast<DWORD>(Driver::kVideoMemory);
    caps->dwVidMemFree = static_cast<DWORD>(Driver::Get().FreeMemory());
    caps->dwNumFourCCCodes = static_cast<DWORD>(Driver::Get().FourCC().size());
    // Agrees with the pitch rounding in YuvLayout: a width of 720 gets a pitch of 736.
    caps->dwAlignStrideAlign = 32;
    caps->ddsOldCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY |
                              DDSCAPS_LOCALVIDMEM | (overlay ? DDSCAPS_OVERLAY : 0);
    caps->ddsCaps.dwCaps = caps->ddsOldCaps.dwCaps;
  }

  std::atomic<bool> m_cooperative{false};
};

}  // namespace

}  // namespace plat::ddraw::detail

// The new object starts with a count of one, which belongs to the caller; the matching Release
// deletes it.
HRESULT DirectDrawCreate(void* guid, IDirectDraw** dd, void* outer) {
  if (!dd || outer || guid) return DDERR_INVALIDPARAMS;  // the default driver only
  *dd = new plat::ddraw::detail::DirectDraw();
  return DD_OK;
}
