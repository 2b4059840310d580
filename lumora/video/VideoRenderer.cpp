/*
 * Draws the converter's buffer into the client's window, through a DirectDraw surface or through a
 * GDI memory bitmap that is copied to the target device context. Process reads the picture size,
 * prepares surface and layout when something changed, and draws; Refresh repeats what is already
 * there. m_drawLock covers the drawing objects and the picture, m_layoutLock the range and output
 * area; where both are needed, the second is taken inside the first. Calls that need the
 * converter's m_lock are made with m_drawLock free, because the converter holds m_lock while it
 * runs this renderer.
 */
#include "video/VideoRenderer.h"

#include <cstring>
#include <new>

#include "log/PlayerLog.h"
#include "velpo/DDrawDisplay.h"

namespace {

constexpr int kDefaultWidth = 352;
constexpr int kDefaultHeight = 288;
constexpr COLORREF kNoPictureColour = 0x100000;  // the display library's colour key

// One display object for every renderer of the process: made with the first, deleted with
// the last.
std::mutex g_displayLock;
CDDrawDisplay* g_display = nullptr;
int g_displayUsers = 0;

CDDrawDisplay* AcquireDisplay() {
  std::lock_guard<std::mutex> g(g_displayLock);
  if (g_displayUsers++ == 0) g_display = new CDDrawDisplay();
  return g_display;
}

void ReleaseDisplay() {
  std::lock_guard<std::mutex> g(g_displayLock);
  if (--g_displayUsers == 0) {
    delete g_display;
    g_display = nullptr;
  }
}

// The target device context, or the window's own when the client gave only a window.
class TargetDc {
 public:
  // m_wnd is kept only when the device context has to be borrowed from the window, so the
  // destructor never releases one the client gave.
  TargetDc(HDC dc, HWND wnd) : m_wnd(dc == nullptr ? wnd : nullptr), m_dc(dc) {
    if (m_dc == nullptr && m_wnd != nullptr) m_dc = GetDC(m_wnd);
  }
  ~TargetDc() {
    if (m_wnd != nullptr && m_dc != nullptr) ReleaseDC(m_wnd, m_dc);
  }
  TargetDc(const TargetDc&) = delete;
  TargetDc& operator=(const TargetDc&) = delete;
  HDC Get() const { return m_dc; }

 private:
  HWND m_wnd;
  HDC m_dc;
};

}  // namespace

CVideoRenderer::CVideoRenderer()
    : m_memDc(CreateCompatibleDC(nullptr)), m_keyBrush(CreateSolidBrush(kNoPictureColour)), m_display(AcquireDisplay()) {
  m_bitmapInfo.bmiHeader.biWidth = m_pictureWidth;
  m_bitmapInfo.bmiHeader.biHeight = m_pictureHeight;
}

CVideoRenderer::~CVideoRenderer() {
  CMediaComponent::SendCommand(kCmdStop, 0);  // a worker must not draw while the members go
  {
    std::lock_guard<std::mutex> g(m_drawLock);
    // Still uses m_display, so it must come before ReleaseDisplay.
    ReleaseDirectDraw();
    DeleteBitmap();
  }
  if (m_memDc != nullptr) DeleteDC(m_memDc);
  if (m_keyBrush != nullptr) DeleteObject(m_keyBrush);
  ReleaseDisplay();
}

int CVideoRenderer::SendCommand(int command, int parameter) {
  switch (command) {
    case kCmdLoad: {
      const int result = CMediaComponent::SendCommand(command, parameter);
      if (result != kMediaOk) return result;
      {
        // The size must be known before SetUpDirectDraw registers the window with it. The lock
        // ends with this block because that method takes it again.
        std::lock_guard<std::mutex> g(m_drawLock);
        ReadPictureSize();
      }
      if (m_ddraw.load()) SetUpDirectDraw();
      std::lock_guard<std::mutex> g(m_drawLock);
      PrepareSurface();
      return kMediaOk;
    }
    case kCmdStop:
      Clear(false);
      return CMediaComponent::SendCommand(command, parameter);
    case kCmdReset:
      Clear(true);
      return CMediaComponent::SendCommand(command, parameter);
    default:
      return CMediaComponent::SendCommand(command, parameter);
  }
}

int CVideoRenderer::SetParameter(int index, void* value) {
  switch (index) {
    case kParamRangeX:
    case kParamRangeY:
    case kParamWidth:
    case kParamHeight: {
      if (value == nullptr) return kMediaBadParameter;
      const int v = *static_cast<const int*>(value);
      // The range is only stored here; the next Layout uses it, after MarkLayoutDirty, a picture
      // size change or Refresh.
      std::lock_guard<std::mutex> g(m_layoutLock);
      if (index == kParamRangeX) m_range.x = v;
      if (index == kParamRangeY) m_range.y = v;
      if (index == kParamWidth) m_range.width = v;
      if (index == kParamHeight) m_range.height = v;
      return kMediaOk;
    }
    case kParamPicture: {
      std::lock_guard<std::mutex> g(m_drawLock);
      m_picture = static_cast<uint8_t*>(value);
      // Only a buffer the converter describes is drawn: its size and format bound every read.
      const CVideoConverter* converter = Converter();
      // Output() takes only m_outputLock, which is what allows this call while the converter holds
      // m_lock.
      m_pictureInfo = converter != nullptr ? converter->Output() : ConvertedPicture();
      // A null or differing pointer leaves an empty description, and PictureReady then blocks
      // drawing.
      if (m_picture == nullptr || m_pictureInfo.data != m_picture) m_pictureInfo = ConvertedPicture();
      return kMediaOk;
    }
    case kParamDc: {
      std::lock_guard<std::mutex> g(m_drawLock);
      m_dc = static_cast<HDC>(value);
      return kMediaOk;
    }
    case kParamWnd: {
      std::lock_guard<std::mutex> g(m_drawLock);
      m_wnd = static_cast<HWND>(value);
      return kMediaOk;
    }
    case kParamDDraw: {
      if (value == nullptr) return kMediaBadParameter;
      const bool on = *static_cast<const uint8_t*>(value) != 0;
      const bool changed = m_ddraw.exchange(on) != on;
      // Once loaded, a change takes effect at once, and the converter follows it.
      if (!changed || m_state.load() == kStateLoaded) return kMediaOk;
      if (on) {
        SetUpDirectDraw();
      } else {
        {
          std::lock_guard<std::mutex> g(m_drawLock);
          ReleaseDirectDraw();
        }
        if (CMediaComponent* converter = m_prev) {
          uint8_t off = 0;
          // The flag goes first, so that the pictures after the reset are made as bitmaps.
          converter->SetParameter(kParamDDraw, &off);
          converter->SendCommand(kCmdReset, 0);
        }
      }
      std::lock_guard<std::mutex> g(m_drawLock);
      PrepareSurface();
      return kMediaOk;
    }
    default:
      return CMediaComponent::SetParameter(index, value);
  }
}

int CVideoRenderer::GetParameter(int index, void* value) {
  if (index != kParamWidth && index != kParamHeight) return CMediaComponent::GetParameter(index, value);
  if (value == nullptr) return kMediaBadParameter;
  std::lock_guard<std::mutex> g(m_layoutLock);
  *static_cast<int*>(value) = index == kParamWidth ? m_output.width : m_output.height;
  return kMediaOk;
}

void CVideoRenderer::SetAutoScale(bool on) {
  m_autoScale = on;
}

void CVideoRenderer::MarkLayoutDirty() {
  m_layoutDirty = true;
}

video::Area CVideoRenderer::OutputArea() const {
  std::lock_guard<std::mutex> g(m_layoutLock);
  return m_output;
}

CVideoConverter* CVideoRenderer::Converter() const {
  return dynamic_cast<CVideoConverter*>(m_prev);
}

// True only when a size was read and it differs; a failed read keeps the old one. The converter
// answers from atomics, so this may run while it holds its lock. It reports 0x0 while it has no
// buffers.
bool CVideoRenderer::ReadPictureSize() {
  if (m_prev == nullptr) return false;
  int width = 0;
  int height = 0;
  if (m_prev->GetParameter(kParamWidth, &width) != kMediaOk || m_prev->GetParameter(kParamHeight, &height) != kMediaOk)
    return false;
  const bool changed = width != m_pictureWidth || height != m_pictureHeight;
  m_pictureWidth = width;
  m_pictureHeight = height;
  return changed;
}

void CVideoRenderer::SetUpDirectDraw() {
  bool on = false;
  {
    std::lock_guard<std::mutex> g(m_drawLock);
    int width = m_pictureWidth;
    int height = m_pictureHeight;
    // Before the first picture the converter reports 0x0, so the surface starts at 352x288 and
    // PrepareSurface registers it anew once the size is known.
    if (width == 0 || height == 0) {
      width = kDefaultWidth;
      height = kDefaultHeight;
    }
    ReleaseDirectDraw();
    m_displayRegistered = m_display != nullptr && m_display->DDrawDispCreate(m_wnd, width, height) != 0;
    if (m_displayRegistered) {
      PlayerLogWrite(2, "DirectDraw Init width = %d, height = %d!", width, height);
    } else {
      PlayerLogWrite(2, "DirectDraw Init failed width = %d, height = %d!", width, height);
      // Falls back to GDI: the flag sent below is then 0 and the converter makes bitmaps instead
      // of planes.
      m_ddraw = false;
    }
    on = m_displayRegistered;
  }
  // The converter's reset hands this renderer a null buffer, so no lock of ours is held here.
  if (CMediaComponent* converter = m_prev) {
    uint8_t flag = on ? 1 : 0;
    converter->SetParameter(kParamDDraw, &flag);
    converter->SendCommand(kCmdReset, 0);
  }
}

// The flag pairs each release with one successful create, so repeated calls do nothing. Callers
// hold m_drawLock.
void CVideoRenderer::ReleaseDirectDraw() {
  if (!m_displayRegistered) return;
  m_display->DDrawDispRelease(m_wnd);
  m_displayRegistered = false;
}

void CVideoRenderer::PrepareSurface() {
  if (m_ddraw.load()) {
    if (m_pictureWidth > 0 && m_pictureHeight > 0) {
      ReleaseDirectDraw();
      m_displayRegistered = m_display->DDrawDispCreate(m_wnd, m_pictureWidth, m_pictureHeight) != 0;
    }
  } else {
    m_bitmapInfo.bmiHeader = BITMAPINFOHEADER();
    m_bitmapInfo.bmiHeader.biWidth = m_pictureWidth;
    // A positive height means bottom-up rows, the order of the converter's bitmap.
    m_bitmapInfo.bmiHeader.biHeight = m_pictureHeight;
  }
  Layout();
}

void CVideoRenderer::Layout() {
  std::lock_guard<std::mutex> g(m_layoutLock);
  // Cleared before the scale and range are read, so a mark set during the layout causes another
  // one rather than being lost.
  m_layoutDirty = false;
  m_output = video::OutputArea(m_range, m_pictureWidth, m_pictureHeight, m_autoScale.load());
  if (m_dc == nullptr) return;
  if (m_bitmap != nullptr && m_output.width == m_bitmapWidth && m_output.height == m_bitmapHeight) return;
  if (m_output.width <= 0 || m_output.height <= 0) {
    DeleteBitmap();
    return;
  }
  // Made from the target's context: a new memory context holds a monochrome bitmap, and one
  // compatible with it would have no colour.
  HBITMAP fresh = CreateCompatibleBitmap(m_dc, m_output.width, m_output.height);
  if (fresh == nullptr) return;
  // The new bitmap is selected before the old one is deleted, since a bitmap must not be deleted
  // while it is selected into a context.
  HGDIOBJ previous = SelectObject(m_memDc, fresh);
  const bool replaced = m_bitmap != nullptr;
  if (replaced) {
    DeleteObject(m_bitmap);
  } else {
    // Only a selection with no earlier bitmap of ours returns the context's original one, which
    // DeleteBitmap has to put back.
    m_memDcDefault = previous;
  }
  m_bitmap = fresh;
  m_bitmapWidth = m_output.width;
  m_bitmapHeight = m_output.height;
  // A resized bitmap shows the current picture at once, before the next one arrives.
  if (replaced) StretchPicture(m_bitmapWidth, m_bitmapHeight);
}

// Pointer, format and size must all agree. If the converter has moved to 704x576 while this
// renderer still has 352x288, nothing is drawn until ReadPictureSize catches up.
bool CVideoRenderer::PictureReady(bool planar) const {
  return m_picture != nullptr && m_pictureInfo.data == m_picture && m_pictureInfo.planar == planar &&
         m_pictureInfo.width == m_pictureWidth && m_pictureInfo.height == m_pictureHeight;
}

void CVideoRenderer::StretchPicture(int width, int height) {
  if (!PictureReady(false)) return;
  m_bitmapInfo.bmiHeader.biWidth = m_pictureInfo.width;
  m_bitmapInfo.bmiHeader.biHeight = m_pictureInfo.height;
  SetStretchBltMode(m_memDc, COLORONCOLOR);
  StretchDIBits(m_memDc, 0, 0, width, height, 0, 0, m_pictureInfo.width, m_pictureInfo.height, m_picture,
                &m_bitmapInfo, DIB_RGB_COLORS, SRCCOPY);
}

void CVideoRenderer::Process() {
  std::lock_guard<std::mutex> g(m_drawLock);
  // A stop released the window's surface; the next picture registers it again.
  const bool unregistered = m_ddraw.load() && !m_displayRegistered;
  // ReadPictureSize stands first so that it runs for each picture. PrepareSurface ends in Layout,
  // so the branch below is left with a missing bitmap or a dirty layout.
  if (ReadPictureSize() || unregistered) {
    PrepareSurface();
  } else if ((!m_ddraw.load() && m_bitmap == nullptr) || m_layoutDirty.load()) {
    Layout();
  }
  if (m_ddraw.load()) {
    DrawDirect();
  } else {
    DrawGdi();
  }
}

void CVideoRenderer::DrawDirect() {
  if (!PictureReady(true)) return;
  RECT target = video::TargetRect(m_output);
  if (m_display->DDrawDispUpdate(m_wnd, &target, m_picture) == 0) PlayerLogWrite(2, "direct draw failed ");
  m_pictureDrawn = true;
}

void CVideoRenderer::DrawGdi() {
  if (m_bitmap == nullptr || m_dc == nullptr || !PictureReady(false)) return;
  // Stretched again for each picture, which also wipes the texts drawn into the bitmap the time
  // before.
  StretchPicture(m_bitmapWidth, m_bitmapHeight);
  video::Area out;
  {
    std::lock_guard<std::mutex> g(m_layoutLock);
    out = m_output;
    if (out.width > 0 && out.height > 0) {
      if (const CVideoConverter* converter = Converter()) {
        // The texts go into the bitmap, not the window, so they arrive with the picture in one
        // copy and Refresh shows them too.
        if (converter->ShowText()) converter->Overlay().DrawOverlayText(m_memDc, out.width, out.height);
        if (converter->ShowTime()) converter->Overlay().DrawPictureTime(m_memDc);
      }
    }
  }
  BitBlt(m_dc, out.x, out.y, out.width, out.height - 1, m_memDc, 0, 0, SRCCOPY);
}

int CVideoRenderer::Refresh() {
  std::lock_guard<std::mutex> g(m_drawLock);
  Layout();
  video::Area range;
  video::Area out;
  {
    std::lock_guard<std::mutex> lg(m_layoutLock);
    range = m_range;
    out = m_output;
  }
  TargetDc target(m_dc, m_wnd);
  if (target.Get() != nullptr) {
    const video::Strips strips = video::BorderStrips(range, out);
    for (int i = 0; i < strips.count; ++i) FillRect(target.Get(), &strips.rects[i], GetStockObject(BLACK_BRUSH));
  }
  if (m_ddraw.load()) {
    // A stop or reset clears m_pictureDrawn, so the area then gets the key colour until a new
    // picture has been drawn.
    if (m_pictureDrawn && PictureReady(true)) {
      RECT rect = video::TargetRect(out);
      if (m_display->DDrawDispUpdate(m_wnd, &rect, m_picture) == 0) PlayerLogWrite(2, "direct draw failed ");
    } else if (target.Get() != nullptr) {
      const RECT rect = video::MakeRect(out.x, out.y, out.x + out.width, out.y + out.height);
      FillRect(target.Get(), &rect, m_keyBrush);
    }
  } else if (m_dc != nullptr && m_bitmap != nullptr) {
    BitBlt(m_dc, out.x, out.y, out.width, out.height - 1, m_memDc, 0, 0, SRCCOPY);
  }
  return 0;
}

void CVideoRenderer::Clear(bool reset) {
  bool setUpAgain = false;
  {
    std::lock_guard<std::mutex> g(m_drawLock);
    m_pictureDrawn = false;
    if (m_bitmap != nullptr) {
      const RECT all = video::MakeRect(0, 0, m_bitmapWidth, m_bitmapHeight);
      FillRect(m_memDc, &all, GetStockObject(BLACK_BRUSH));
      DeleteBitmap();
    }
    if (m_ddraw.load()) {
      ReleaseDirectDraw();
      setUpAgain = reset;
    } else if (PictureReady(false)) {
      // Zero bytes are black in B, G, R, so a redraw shows no old picture. Zeroed Y, U, V planes
      // would not be black, and the DirectDraw branch leaves them alone.
      std::memset(m_picture, 0, m_pictureInfo.bytes);
    }
  }
  // Only a reset in DirectDraw mode goes on. SetUpDirectDraw takes m_drawLock itself and may fall
  // back to GDI; PrepareSurface then follows whichever mode is left.
  if (!setUpAgain) return;
  SetUpDirectDraw();
  std::lock_guard<std::mutex> g(m_drawLock);
  PrepareSurface();
}

void CVideoRenderer::DeleteBitmap() {
  if (m_bitmap == nullptr) return;
  // The original bitmap goes back first, so that ours is no longer selected when it is deleted. In
  // GDI mode the null pointer then makes the next Process lay out again and create a new one.
  SelectObject(m_memDc, m_memDcDefault);
  DeleteObject(m_bitmap);
  m_bitmap = nullptr;
  m_bitmapWidth = 0;
  m_bitmapHeight = 0;
}
