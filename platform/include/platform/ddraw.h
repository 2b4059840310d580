// First-generation DirectDraw over the window layer. The primary surface is the screen: its
// device context draws into the top-level windows under it. Offscreen surfaces hold planar
// YUV 4:2:0 pictures in their FOURCC layout; stretching one onto the primary (clipped to the
// clipper's window) or onto the overlay makes it a video layer of the top-level window under the
// destination, which the window layer presents as a YUV texture. The "driver" behind it is
// software; what it reports (FOURCC list, overlay) and the faults it shows (lost surfaces,
// a busy blitter) are set through plat::ddraw below or the environment:
//   QOR_DDRAW_FOURCC="I420,YV12"  the FOURCC list, in order ("" for none; default YV12,I420,IYUV)
//   QOR_DDRAW_OVERLAY=0|1          whether the hardware has an overlay (default 1)
// A locked YUV surface holds luma rows at lPitch (a multiple of 32, so wider than the picture for
// some widths), then the first chroma plane at lPitch x height with rows at lPitch / 2, then the
// second a quarter of lPitch x height later: V then U for YV12, U then V for I420 and IYUV. Such
// offscreen surfaces have even sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t HRESULT;

constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<uint8_t>(a)) | (static_cast<DWORD>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<DWORD>(static_cast<uint8_t>(c)) << 16) | (static_cast<DWORD>(static_cast<uint8_t>(d)) << 24);
}

// ---- result codes ----
constexpr HRESULT MAKE_DDHRESULT(unsigned code) {
  return static_cast<HRESULT>(0x88760000u | code);
}
constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DDERR_INVALIDCAPS = MAKE_DDHRESULT(100);
constexpr HRESULT DDERR_INVALIDOBJECT = MAKE_DDHRESULT(130);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MAKE_DDHRESULT(145);
constexpr HRESULT DDERR_INVALIDRECT = MAKE_DDHRESULT(150);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MAKE_DDHRESULT(212);
constexpr HRESULT DDERR_NOOVERLAYHW = MAKE_DDHRESULT(260);
constexpr HRESULT DDERR_OUTOFCAPS = MAKE_DDHRESULT(360);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = MAKE_DDHRESULT(380);
constexpr HRESULT DDERR_SURFACEBUSY = MAKE_DDHRESULT(430);
constexpr HRESULT DDERR_CANTLOCKSURFACE = MAKE_DDHRESULT(435);
constexpr HRESULT DDERR_SURFACELOST = MAKE_DDHRESULT(450);  // 0x887601C2
constexpr HRESULT DDERR_WASSTILLDRAWING = MAKE_DDHRESULT(540);  // 0x8876021C
constexpr HRESULT DDERR_NOTAOVERLAYSURFACE = MAKE_DDHRESULT(580);
constexpr HRESULT DDERR_NOTLOCKED = MAKE_DDHRESULT(584);
constexpr HRESULT DDERR_NODC = MAKE_DDHRESULT(586);

// ---- flags ----
constexpr DWORD DDSCL_NORMAL = 0x00000008;

constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x00000040;
constexpr DWORD DDSD_ALPHABITDEPTH = 0x00000080;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKDESTOVERLAY = 0x00002000;
constexpr DWORD DDSD_CKDESTBLT = 0x00004000;
constexpr DWORD DDSD_CKSRCOVERLAY = 0x00008000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;

constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_OVERLAY = 0x00000080;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS_VISIBLE = 0x00008000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;

constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_RGB = 0x00000040;

constexpr DWORD DDCKEY_DESTBLT = 0x00000002;
constexpr DWORD DDCKEY_DESTOVERLAY = 0x00000004;
constexpr DWORD DDCKEY_SRCBLT = 0x00000008;
constexpr DWORD DDCKEY_SRCOVERLAY = 0x00000010;

constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDBLT_WAIT = 0x01000000;

constexpr DWORD DDOVER_HIDE = 0x00000200;
constexpr DWORD DDOVER_KEYDEST = 0x00000400;
constexpr DWORD DDOVER_SHOW = 0x00004000;

// Driver capabilities (DDCAPS.dwCaps).
constexpr DWORD DDCAPS_ALIGNBOUNDARYDEST = 0x00000002;
constexpr DWORD DDCAPS_ALIGNSIZEDEST = 0x00000004;
constexpr DWORD DDCAPS_ALIGNBOUNDARYSRC = 0x00000008;
constexpr DWORD DDCAPS_ALIGNSIZESRC = 0x00000010;
constexpr DWORD DDCAPS_ALIGNSTRIDE = 0x00000020;
constexpr DWORD DDCAPS_BLT = 0x00000040;
constexpr DWORD DDCAPS_BLTQUEUE = 0x00000080;
constexpr DWORD DDCAPS_BLTFOURCC = 0x00000100;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x00000200;
constexpr DWORD DDCAPS_GDI = 0x00000400;
constexpr DWORD DDCAPS_OVERLAY = 0x00000800;
constexpr DWORD DDCAPS_OVERLAYCANTCLIP = 0x00001000;
constexpr DWORD DDCAPS_OVERLAYFOURCC = 0x00002000;
constexpr DWORD DDCAPS_OVERLAYSTRETCH = 0x00004000;
constexpr DWORD DDCAPS_COLORKEY = 0x00400000;
constexpr DWORD DDCAPS_COLORKEYHWASSIST = 0x01000000;
constexpr DWORD DDCAPS_NOHARDWARE = 0x02000000;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x04000000;
constexpr DWORD DDCAPS_CANCLIP = 0x20000000;
constexpr DWORD DDCAPS_CANCLIPSTRETCHED = 0x40000000;
constexpr DWORD DDCAPS_CANBLTSYSMEM = 0x80000000;

constexpr DWORD DDCKEYCAPS_DESTOVERLAY = 0x00000200;

constexpr DWORD DDFXCAPS_BLTSHRINKX = 0x00080000;
constexpr DWORD DDFXCAPS_BLTSHRINKY = 0x00100000;
constexpr DWORD DDFXCAPS_BLTSTRETCHX = 0x00200000;
constexpr DWORD DDFXCAPS_BLTSTRETCHY = 0x00800000;
constexpr DWORD DDFXCAPS_OVERLAYSHRINKX = 0x02000000;
constexpr DWORD DDFXCAPS_OVERLAYSHRINKY = 0x04000000;
constexpr DWORD DDFXCAPS_OVERLAYSTRETCHX = 0x08000000;
constexpr DWORD DDFXCAPS_OVERLAYSTRETCHY = 0x10000000;

// ---- records ----
struct DDPIXELFORMAT {
  DWORD dwSize;  // 32
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32);

struct DDSCAPS {
  DWORD dwCaps;
};

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};

struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

struct DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  union {
    LONG lPitch;
    DWORD dwLinearSize;
  };
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  void* lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
};

// The capability record, 380 bytes.
struct DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  DWORD dwRops[8];
  DDSCAPS ddsOldCaps;
  DWORD dwMinOverlayStretch;  // stretch factors times 1000
  DWORD dwMaxOverlayStretch;
  DWORD dwMinLiveVideoStretch;
  DWORD dwMaxLiveVideoStretch;
  DWORD dwMinHwCodecStretch;
  DWORD dwMaxHwCodecStretch;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwSVBCaps;
  DWORD dwSVBCKeyCaps;
  DWORD dwSVBFXCaps;
  DWORD dwSVBRops[8];
  DWORD dwVSBCaps;
  DWORD dwVSBCKeyCaps;
  DWORD dwVSBFXCaps;
  DWORD dwVSBRops[8];
  DWORD dwSSBCaps;
  DWORD dwSSBCKeyCaps;
  DWORD dwSSBFXCaps;
  DWORD dwSSBRops[8];
  DWORD dwMaxVideoPorts;
  DWORD dwCurrVideoPorts;
  DWORD dwSVBCaps2;
  DWORD dwNLVBCaps;
  DWORD dwNLVBCaps2;
  DWORD dwNLVBCKeyCaps;
  DWORD dwNLVBFXCaps;
  DWORD dwNLVBRops[8];
  DDSCAPS2 ddsCaps;
};
static_assert(sizeof(DDCAPS) == 380);

struct DDBLTFX;
struct DDOVERLAYFX;

// ---- interfaces ----
// Reference counted: Release returns the count left and frees the object at 0.
class IDirectDrawClipper {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT SetHWnd(DWORD flags, HWND wnd) = 0;
  virtual HRESULT GetHWnd(HWND* wnd) = 0;

 protected:
  virtual ~IDirectDrawClipper() = default;
};

class IDirectDrawSurface {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // rect must be null (the whole surface). DDERR_WASSTILLDRAWING while the blitter is busy and
  // DDLOCK_WAIT is not given; DDERR_SURFACELOST after a display mode change until Restore.
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, void* event) = 0;
  virtual HRESULT Unlock(void* surfaceData) = 0;
  // Stretches src (an offscreen YUV surface) onto this primary or overlay surface.
  virtual HRESULT Blt(RECT* destRect, IDirectDrawSurface* src, RECT* srcRect, DWORD flags, DDBLTFX* fx) = 0;
  virtual HRESULT Restore() = 0;
  virtual HRESULT IsLost() = 0;
  virtual HRESULT GetDC(HDC* dc) = 0;  // primary only
  virtual HRESULT ReleaseDC(HDC dc) = 0;
  virtual HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) = 0;
  virtual HRESULT GetCaps(DDSCAPS* caps) = 0;
  // Overlay only: shows it over destRect (screen coordinates) of dest, or hides it.
  virtual HRESULT UpdateOverlay(RECT* srcRect, IDirectDrawSurface* dest, RECT* destRect, DWORD flags,
                                DDOVERLAYFX* fx) = 0;
  virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;

 protected:
  virtual ~IDirectDrawSurface() = default;
};

class IDirectDraw {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT SetCooperativeLevel(HWND wnd, DWORD flags) = 0;
  virtual HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) = 0;
  // count: in, the room in codes (codes may be null to ask the count); out, the number of codes.
  virtual HRESULT GetFourCCCodes(DWORD* count, DWORD* codes) = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, void* outer) = 0;
  virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, void* outer) = 0;

 protected:
  virtual ~IDirectDraw() = default;
};

// guid: null for the default display driver.
HRESULT DirectDrawCreate(void* guid, IDirectDraw** dd, void* outer);

inline HRESULT IDirectDraw_GetFourCCCodes(IDirectDraw* dd, DWORD* count, DWORD* codes) {
  return dd->GetFourCCCodes(count, codes);
}

// ---- the software driver, for tests and for running without a YUV format ----
namespace plat::ddraw {

void SetFourCCCodes(const std::vector<DWORD>& codes);
std::vector<DWORD> FourCCCodes();
void SetOverlaySupport(bool on);
// A display mode change: every surface made so far answers DDERR_SURFACELOST until restored.
void LoseAllSurfaces();
// The next `locks` Lock calls without DDLOCK_WAIT answer DDERR_WASSTILLDRAWING.
void AnswerStillDrawing(int locks);
// Back to what the environment says, with no pending faults.
void ResetDriver();
// "I420,YV12" → codes; false for an entry that is not four characters.
bool ParseFourCCList(const char* text, std::vector<DWORD>* codes);

}  // namespace plat::ddraw
