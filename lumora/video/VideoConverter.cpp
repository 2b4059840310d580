/*
 * Keeps one output buffer in the form the renderer draws and refills it from the decoder's planes
 * for each picture it accepts. Process holds m_lock from its checks to the end of the renderer's
 * own run; a new size or format goes through Remake, which replaces the buffers and hands the new
 * pointer on. The renderer, called inside that lock, reads the size from atomics and the buffer
 * through Output(), which has its own m_outputLock. Until all three planes are set, Process does
 * nothing.
 */
#include "video/VideoConverter.h"

#include <cstring>
#include <new>

#include "video/YuvToRgb.h"

CVideoConverter::CVideoConverter() {
  video::Tables();  // built here rather than on the first picture
}

CVideoConverter::~CVideoConverter() = default;

int CVideoConverter::SendCommand(int command, int parameter) {
  switch (command) {
    case kCmdLoad: {
      const int result = CMediaComponent::SendCommand(command, parameter);
      if (result != kMediaOk) return result;
      std::lock_guard<std::mutex> g(m_lock);
      // The renderer learns the current buffer, null before the first picture. The input size is
      // then pulled from the decoder, and a failed read keeps the old value.
      GiveRenderer();
      if (m_prev != nullptr) {
        int width = 0;
        int height = 0;
        if (m_prev->GetParameter(kParamWidth, &width) == kMediaOk) m_inWidth = width;
        if (m_prev->GetParameter(kParamHeight, &height) == kMediaOk) m_inHeight = height;
      }
      return kMediaOk;
    }
    case kCmdReset: {
      std::lock_guard<std::mutex> g(m_lock);
      FreeBuffers();
      GiveRenderer();
      return CMediaComponent::SendCommand(command, parameter);
    }
    // Pausing is allowed only from idle or paused, so repeating it changes nothing. Process then
    // returns before it touches the buffers.
    case kCmdPause:
      if (m_state.load() != kStateIdle && m_state.load() != kStatePaused) return kMediaBadState;
      m_state = kStatePaused;
      return kMediaOk;
    case kCmdResume:
      if (m_state.load() != kStateIdle && m_state.load() != kStatePaused) return kMediaBadState;
      m_state = kStateIdle;
      return kMediaOk;
    default:
      return CMediaComponent::SendCommand(command, parameter);
  }
}

int CVideoConverter::SetParameter(int index, void* value) {
  std::lock_guard<std::mutex> g(m_lock);
  switch (index) {
    case kParamWidth:
    case kParamHeight:
      if (value == nullptr) return kMediaBadParameter;
      (index == kParamWidth ? m_inWidth : m_inHeight) = *static_cast<const int*>(value);
      return kMediaOk;
    case kParamPlaneY:
      m_planeY = static_cast<const uint8_t*>(value);
      return kMediaOk;
    case kParamPlaneU:
      m_planeU = static_cast<const uint8_t*>(value);
      return kMediaOk;
    case kParamPlaneV:
      m_planeV = static_cast<const uint8_t*>(value);
      return kMediaOk;
    case kParamDDraw:
      if (value == nullptr) return kMediaBadParameter;
      m_ddraw = *static_cast<const uint8_t*>(value) != 0;
      return kMediaOk;
    default:
      return CMediaComponent::SetParameter(index, value);
  }
}

int CVideoConverter::GetParameter(int index, void* value) {
  switch (index) {
    case kParamWidth:
    case kParamHeight:
      if (value == nullptr) return kMediaBadParameter;
      *static_cast<int*>(value) = index == kParamWidth ? m_outWidth.load() : m_outHeight.load();
      return kMediaOk;
    default:
      return CMediaComponent::GetParameter(index, value);
  }
}

void CVideoConverter::Process() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_state.load() == kStatePaused) return;
  const int width = m_inWidth;
  const int height = m_inHeight;
  if (!video::PictureSizeAccepted(width, height) || m_planeY == nullptr || m_planeU == nullptr ||
      m_planeV == nullptr)
    return;
  const bool planar = m_ddraw;
  // Size and format must both match: a 352x288 bitmap buffer is not reused for 352x288 planes,
  // whose byte count and layout differ.
  const bool sameBuffer = m_output != nullptr && width == m_outWidth.load() && height == m_outHeight.load() &&
                          planar == Output().planar;
  if (!sameBuffer && !Remake(width, height, planar)) return;

  if (planar) {
    CopyPlanes(width, height);
  } else {
    video::YuvPicture picture;
    picture.y = m_planeY;
    picture.u = m_planeU;
    picture.v = m_planeV;
    picture.width = width;
    picture.height = height;
    video::ConvertToBgr(picture, m_scratch.get());
    video::FlipToBitmap(m_scratch.get(), width, height, m_output.get());
  }
  m_converted = true;
  // The renderer draws under this lock, so a reset or a snapshot never meets a half-drawn buffer.
  if (m_next != nullptr) m_next->SendCommand(kCmdStart, 0);
}

// Packs the planes without gaps: for 352x288, Y takes 101376 bytes, U starts there with 25344 and
// V starts at 126720.
void CVideoConverter::CopyPlanes(int width, int height) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma = static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
  uint8_t* out = m_output.get();
  std::memcpy(out, m_planeY, luma);
  std::memcpy(out + luma, m_planeU, chroma);
  std::memcpy(out + luma + chroma, m_planeV, chroma);
}

bool CVideoConverter::Remake(int width, int height, bool planar) {
  FreeBuffers();
  GiveRenderer();
  const size_t bytes = planar ? video::PlanarBytes(width, height) : video::BitmapBytes(width, height);
  m_output.reset(new (std::nothrow) uint8_t[bytes]);
  // Only the bitmap path needs this second buffer: it takes unpadded B, G, R rows, which
  // FlipToBitmap turns into the output.
  if (!planar) m_scratch.reset(new (std::nothrow) uint8_t[static_cast<size_t>(width) * height * 3]);
  if (m_output == nullptr || (!planar && m_scratch == nullptr)) {
    FreeBuffers();
    return false;
  }
  {
    std::lock_guard<std::mutex> g(m_outputLock);
    m_outputInfo.data = m_output.get();
    m_outputInfo.bytes = bytes;
    m_outputInfo.width = width;
    m_outputInfo.height = height;
    m_outputInfo.planar = planar;
  }
  // The renderer reads the size when it takes the buffer.
  m_outWidth = width;
  m_outHeight = height;
  GiveRenderer();
  return true;
}

// Empties the description before the memory goes, so a later Output() cannot return a freed
// pointer. The zero sizes also tell the renderer that there is no picture. Callers hold m_lock.
void CVideoConverter::FreeBuffers() {
  {
    std::lock_guard<std::mutex> g(m_outputLock);
    m_outputInfo = ConvertedPicture();
  }
  m_outWidth = 0;
  m_outHeight = 0;
  m_converted = false;
  m_output.reset();
  m_scratch.reset();
}

// Passes null after FreeBuffers. The renderer answers by calling Output(), so m_outputLock must
// not be held here.
void CVideoConverter::GiveRenderer() {
  if (m_next != nullptr) m_next->SetParameter(kParamPicture, m_output.get());
}

ConvertedPicture CVideoConverter::Output() const {
  std::lock_guard<std::mutex> g(m_outputLock);
  return m_outputInfo;
}

// The reader runs with m_lock held and must not call back into Process, SetParameter or this
// method, since the mutex is not recursive. The data pointer is good only until the reader
// returns.
bool CVideoConverter::ReadLastPicture(const std::function<void(const ConvertedPicture&)>& reader) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_converted) return false;
  reader(Output());
  return true;
}

// Goes round m_lock: the overlay guards its own texts, so setting one need not wait for a
// conversion.
void CVideoConverter::SetPictureTime(const char* text) {
  m_overlay.SetPictureTime(text);
}

void CVideoConverter::SetOverlayText(const char* text) {
  m_overlay.SetOverlayText(text);
}

void CVideoConverter::SetOverlayFlags(bool showText, bool showTime) {
  m_showText = showText;
  m_showTime = showTime;
}
