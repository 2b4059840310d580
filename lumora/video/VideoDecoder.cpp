/*
 * Turns each queued frame into planes in one fixed buffer, m_picture, and passes them on.
 * DecodeFrame runs the path under m_decoderLock: recognise the codec, drop the frame if its
 * parameter set has not come yet, decode by one of three routes, show the picture, give the frame
 * back. Each successful route ends with m_y, m_u and m_v describing the picture; when the size
 * changes, LayOut moves them and the converter must get both size and planes. Load, unload, stop
 * and reset clear m_primed, so H.264 and H.265 start again at the next parameter set.
 */
#include "video/VideoDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "h264dec/h264dec.h"
#include "log/PlayerLog.h"
#include "lumora/TimeWord.h"
#include "platform/os.h"
#include "video/RgbToYuv.h"
#include "video/VideoPorts.h"
#include "videodec/videodec.h"

namespace {

constexpr int kIdlePollMs = 10;
constexpr uint8_t kH264Sps = 0x67;
constexpr uint8_t kHevcVps = 0x40;
constexpr int kHevcStatusUnset = 2;
// Date words count years from 1900; pictures of 2000 or before carry no time.
constexpr uint32_t kFirstYearWithTime = 2001;

// What the HiSilicon-shaped decoder is created with.
constexpr unsigned kHevcMaxWidth = 1920;
constexpr unsigned kHevcMaxHeight = 1080;
constexpr unsigned kHevcReferenceFrames = 4;

void* HevcAlloc(unsigned int /*channel*/, unsigned int size) {
  return std::malloc(size);
}
void HevcRelease(unsigned int /*channel*/, void* block) {
  std::free(block);
}
void HevcLog(unsigned int /*channel*/, int /*level*/, const char* /*format*/, ...) {}

// Bytes from the start of Y to the end of V as LayOut places them, with V beginning luma / 4 after
// U. For 1988x1088 that is 2162944 + 540736 + 540736 = 3244416, exactly kPictureBytes.
size_t LayoutBytes(int width, int height) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  return luma + luma / 4 + static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
}

}  // namespace

CVideoDecoder::CVideoDecoder() : m_choice(ProcessDecoderChoice()) {
  rgbyuv::BuildTables();
  m_picture.reset(new (std::nothrow) uint8_t[kPictureBytes]);
  LayOut(kLayoutWidth, kLayoutHeight);
  OpenOutsideDecoder();
  // Opened beside the outside decoder, which still takes H.264 with this choice. If creation
  // fails, H.265 frames give no picture.
  if (m_choice == DecoderChoice::kHisi) {
    IHW265D_CreateParams params{};
    params.channel = 0;
    params.maxWidth = kHevcMaxWidth;
    params.maxHeight = kHevcMaxHeight;
    params.referenceFrames = kHevcReferenceFrames;
    params.allocate = HevcAlloc;
    params.release = HevcRelease;
    params.log = HevcLog;
    if (IHW265D_Create(&m_hevc, &params) != IHW265D_OK) {
      m_hevc = nullptr;
      // Standard error: standard output may be a tool's data.
      std::fputs("Unable to create decoder.\n", stderr);
    }
  }
}

CVideoDecoder::~CVideoDecoder() {
  // The worker decodes with this object's members.
  if (State() == kStateExecuting || WorkerRunning()) CMediaComponent::SendCommand(kCmdStop, 0);
  // Frames still queued belong to the receiver's allocator, which frees them itself (the player
  // destroys the receiver first).
  CloseOutsideDecoder();
  if (m_hevc != nullptr) IHW265D_Delete(m_hevc);
}

// The kind of handle follows m_choice, which is const, so CloseOutsideDecoder picks the matching
// close call.
void CVideoDecoder::OpenOutsideDecoder() {
  m_outside = m_choice == DecoderChoice::kFfmpeg ? videodec_ordinal_3(1) : ffh264_open(0);
}

void CVideoDecoder::CloseOutsideDecoder() {
  if (m_outside == nullptr) return;
  if (m_choice == DecoderChoice::kFfmpeg) {
    videodec_ordinal_1(m_outside);
  } else {
    ffh264_close(m_outside);
  }
  m_outside = nullptr;
}

int CVideoDecoder::SendCommand(int command, int parameter) {
  switch (command) {
    case kCmdLoad: {
      const int r = CMediaComponent::SendCommand(command, parameter);
      std::lock_guard<std::mutex> g(m_decoderLock);
      m_primed = false;
      if (r == kMediaOk) GiveConverterPlanes();
      return r;
    }
    case kCmdUnload:
    case kCmdStop: {
      // Done before the lock is taken, because a worker inside DecodeFrame needs that lock to
      // finish its frame.
      const int r = CMediaComponent::SendCommand(command, parameter);
      std::lock_guard<std::mutex> g(m_decoderLock);
      m_primed = false;
      return r;
    }
    // Handled here without the base class. It takes m_decoderLock itself, so a caller that holds
    // the lock must let go first, as DecodeJpeg does.
    case kCmdReset: {
      ReturnQueuedFrames();
      std::lock_guard<std::mutex> g(m_decoderLock);
      // The HiSilicon-shaped decoder stays open.
      CloseOutsideDecoder();
      OpenOutsideDecoder();
      m_primed = false;
      return kMediaOk;
    }
    default:
      return CMediaComponent::SendCommand(command, parameter);
  }
}

void CVideoDecoder::ReturnQueuedFrames() {
  while (MediaBuffer* frame = m_inQueue.Get()) ReturnFrame(frame);
}

int CVideoDecoder::SetParameter(int index, void* value) {
  if (index != kParamWidth && index != kParamHeight) return CMediaComponent::SetParameter(index, value);
  if (value == nullptr) return kMediaBadParameter;
  const int v = *static_cast<const int*>(value);
  std::lock_guard<std::mutex> g(m_decoderLock);
  // Each call checks the new value against the other dimension's current one. From 1988x1088,
  // width 2000 needs 3264000 bytes and is refused, so a wider but lower picture needs its height
  // set first.
  const int width = index == kParamWidth ? v : m_width;
  const int height = index == kParamHeight ? v : m_height;
  if (width < 0 || height < 0 || !LayOut(width, height)) return kMediaBadParameter;
  return kMediaOk;
}

int CVideoDecoder::GetParameter(int index, void* value) {
  if (index != kParamWidth && index != kParamHeight) return CMediaComponent::GetParameter(index, value);
  if (value == nullptr) return kMediaBadParameter;
  std::lock_guard<std::mutex> g(m_decoderLock);
  *static_cast<int*>(value) = index == kParamWidth ? m_width : m_height;
  return kMediaOk;
}

void CVideoDecoder::SetResolution(int resolutionClass) {
  std::lock_guard<std::mutex> g(m_decoderLock);
  // Classes up to 5 are only recorded. Class 6 lays out 1280x720 and higher ones 1920x1088, which
  // needs 3133440 bytes and fits.
  if (resolutionClass != m_resolutionClass && resolutionClass > 5) {
    const bool hd = resolutionClass == 6;
    if (LayOut(hd ? 1280 : 1920, hd ? 720 : 1088)) {
      GiveConverterSize();
      GiveConverterPlanes();
    }
  }
  m_resolutionClass = resolutionClass;
}

void CVideoDecoder::SetCodec(int codec) {
  std::lock_guard<std::mutex> g(m_decoderLock);
  m_codec = codec;
}

void CVideoDecoder::WaitIdle() {
  // Only a running worker empties the queue.
  while (!m_inQueue.Empty() && State() == kStateExecuting) plat::SleepMsec(kIdlePollMs);
}

void CVideoDecoder::Process() {
  TakeQueued([this](MediaBuffer* frame) { DecodeFrame(frame); });
}

// Reading past the end gives 0, which matches neither value, so very short frames change nothing.
// 00 00 00 01 67 matches at byte 4 and 00 00 01 67 at byte 3; a frame with no match keeps the
// codec already set.
void CVideoDecoder::RecogniseCodec(const MediaBuffer& frame) {
  // A parameter set right after a four- or three-byte start code.
  auto at = [&frame](uint32_t i) { return frame.length > i ? frame.data[i] : uint8_t{0}; };
  if (at(4) == kH264Sps || at(3) == kH264Sps) {
    m_codec = kCodecH264;
    m_primed = true;
  } else if (at(4) == kHevcVps || at(3) == kHevcVps) {
    m_codec = kCodecH265;
    m_primed = true;
  }
}

void CVideoDecoder::DecodeFrame(MediaBuffer* frame) {
  std::unique_lock<std::mutex> lock(m_decoderLock);
  RecogniseCodec(*frame);
  // H.264 and H.265 slices cannot be decoded without their parameter sets; a JPEG stands alone.
  if (!m_primed && m_codec != kCodecJpeg) {
    lock.unlock();
    ReturnFrame(frame);
    return;
  }
  // Raised before decoding, so a frame that then gives no picture is still reported.
  if (Converter() != nullptr && m_callbacks != nullptr && m_callbacks->event != nullptr)
    RaiseEvent(kInternalRecord, frame);

  bool pictured = false;
  if (m_picture != nullptr) {
    if (m_codec == kCodecJpeg) {
      pictured = DecodeJpeg(*frame, lock);
    } else if (m_codec == kCodecH265 && m_choice == DecoderChoice::kHisi) {
      pictured = DecodeHisi(*frame);
    } else {
      // Takes H.264 with every choice, and H.265 unless the choice is kHisi.
      pictured = DecodeOutside(*frame);
    }
  }
  // ShowPicture still needs the frame's time and sequence words, so the frame goes back only
  // afterwards, once the lock is released.
  if (pictured) ShowPicture(*frame);
  lock.unlock();
  ReturnFrame(frame);
}

bool CVideoDecoder::DecodeHisi(const MediaBuffer& frame) {
  if (m_hevc == nullptr || frame.length == 0) return false;
  m_hevcIn.stream = frame.data;
  m_hevcIn.length = frame.length;
  m_hevcIn.decodeMode = 0;
  m_hevcOut.decodeStatus = kHevcStatusUnset;
  IHW265D_DecodeAU(m_hevc, &m_hevcIn, &m_hevcOut);
  if (m_hevcOut.decodeStatus != IHW265D_STATUS_PICTURE) {
    const unsigned b4 = frame.length > 4 ? frame.data[4] : 0;
    const unsigned b5 = frame.length > 5 ? frame.data[5] : 0;
    PlayerLogWrite(5, "Decode H265 error = %x %x len = %d", b4, b5, static_cast<int>(frame.length));
    return false;
  }
  const int width = static_cast<int>(m_hevcOut.width);
  const int height = static_cast<int>(m_hevcOut.height);
  // A stride below the row width or a null plane would make the row copies below read outside the
  // decoder's planes.
  if (width <= 0 || height <= 0 || m_hevcOut.yStride < m_hevcOut.width ||
      m_hevcOut.uvStride < m_hevcOut.width / 2 || m_hevcOut.y == nullptr || m_hevcOut.u == nullptr ||
      m_hevcOut.v == nullptr)
    return false;
  if (width != m_width || height != m_height) {
    if (!LayOut(width, height)) return RefuseSize(width, height);
    GiveConverterSize();
    GiveConverterPlanes();
  }
  const size_t cw = static_cast<size_t>(width / 2);
  // The decoder's rows may be longer than the picture, while the buffer's are packed. With width
  // 1920 and stride 2048, row 1 is read at 2048 and written at 1920.
  for (int row = 0; row < height; ++row)
    std::memcpy(m_y + static_cast<size_t>(row) * width, m_hevcOut.y + static_cast<size_t>(row) * m_hevcOut.yStride,
                static_cast<size_t>(width));
  for (int row = 0; row < height / 2; ++row) {
    const size_t from = static_cast<size_t>(row) * m_hevcOut.uvStride;
    std::memcpy(m_u + row * cw, m_hevcOut.u + from, cw);
    std::memcpy(m_v + row * cw, m_hevcOut.v + from, cw);
  }
  ++m_counts.hisi;
  return true;
}

bool CVideoDecoder::DecodeOutside(const MediaBuffer& frame) {
  if (m_outside == nullptr || frame.length == 0) return false;
  int width = 0, height = 0;
  const bool ffmpeg = m_choice == DecoderChoice::kFfmpeg;
  // The outside decoder writes the planes straight into the picture buffer, contiguous for the
  // size it returns, and refuses a picture that would not fit.
  const int got = ffmpeg ? videodec_ordinal_2(m_outside, m_picture.get(), &width, &height, frame.data,
                                              static_cast<int>(frame.length))
                         : ffh264_decode(m_outside, m_picture.get(), &width, &height, frame.data,
                                         static_cast<int>(frame.length));
  if (got == 0) return false;
  if (width != m_width || height != m_height) {
    // The picture already lies in the buffer, so LayOut copies nothing and only points the planes
    // at it.
    if (!LayOut(width, height)) return RefuseSize(width, height);
    GiveConverterSize();
    GiveConverterPlanes();
  }
  ++(ffmpeg ? m_counts.videodec : m_counts.h264dec);
  return true;
}

bool CVideoDecoder::DecodeJpeg(const MediaBuffer& frame, std::unique_lock<std::mutex>& lock) {
  if (m_jpegScratch == nullptr) m_jpegScratch.reset(new (std::nothrow) uint8_t[kJpegScratchBytes]);
  if (m_jpegScratch == nullptr) return false;
  int width = 0, height = 0;
  if (!m_jpeg.Decode(frame.data, frame.length, m_jpegScratch.get(), kJpegScratchBytes, &width, &height))
    return false;
  if (width != m_width || height != m_height) {
    // Tested before the reset, so a picture that is refused leaves the decoder and the queue
    // alone.
    if (LayoutBytes(width, height) > kPictureBytes) return RefuseSize(width, height);
    if (m_width != 0) {
      // SendCommand takes the same lock. The reset also returns the frames still queued, so those
      // waiting behind a size change are not decoded.
      lock.unlock();
      SendCommand(kCmdReset, 0);
      lock.lock();
    }
    // Cannot fail: the same size test passed above and DecodeFrame checked the buffer. It must
    // come before Convert, which writes through the planes.
    LayOut(width, height);
    GiveConverterSize();
    // The planes moved with the size.
    GiveConverterPlanes();
  }
  rgbyuv::Convert(m_jpegScratch.get(), width, height, m_y, m_u, m_v);
  ++m_counts.jpeg;
  return true;
}

void CVideoDecoder::ShowPicture(const MediaBuffer& frame) {
  const char* text = nullptr;
  if (timeword::Year(frame.dateWord) >= kFirstYearWithTime) {
    std::snprintf(m_timeText, sizeof m_timeText, "%4d-%02d-%02d %02d:%02d:%02d",
                  static_cast<int>(timeword::Year(frame.dateWord)), static_cast<int>(timeword::Month(frame.dateWord)),
                  static_cast<int>(timeword::Day(frame.dateWord)), static_cast<int>(timeword::Hour(frame.dateWord)),
                  static_cast<int>(timeword::Minutes(frame.timeWord)),
                  static_cast<int>(timeword::Seconds(frame.timeWord)));
    text = m_timeText;
  }
  CVideoConverterPort* converter = Converter();
  // The text must reach the converter before kCmdStart runs it; null clears the one left from the
  // picture before.
  if (converter != nullptr) converter->SetPictureTime(text);
  // Holds pointers into the live buffer and m_timeText, so it describes this picture only until
  // the next one is decoded.
  m_description = PictureDescription{m_width, m_height, m_y, m_u, m_v, text};
  MediaDataRecord record;
  record.kind = kDataPicture;
  record.data = &m_description;
  // The frame's own time, so a client can tell how old the picture is.
  record.timeWord = frame.timeWord;
  record.dateWord = frame.dateWord;
  // Keeps the low 16 bits: 0x00012345 becomes 0x2345.
  record.sequence = frame.sequenceWord & 0xFFFFu;
  // The picture is reported before the converter runs on it. m_decoderLock is held here, so a
  // handler must not call GetStatus, SetCodec or a reset on this thread.
  RaiseEvent(kInternalData, &record);
  if (converter != nullptr) converter->SendCommand(kCmdStart, 0);
}

// Moves pointers only. For 352x288, U starts at byte 101376 and V at 126720. The check comes
// first, so a refused size leaves the old layout whole.
bool CVideoDecoder::LayOut(int width, int height) {
  if (m_picture == nullptr || LayoutBytes(width, height) > kPictureBytes) return false;
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  m_width = width;
  m_height = height;
  m_y = m_picture.get();
  m_u = m_y + luma;
  m_v = m_u + luma / 4;
  return true;
}

// Counts each refusal but logs only when the size differs from the last one refused, so a run of
// equal oversized pictures gives one line. Callers pass the false straight on as their own result.
bool CVideoDecoder::RefuseSize(int width, int height) {
  ++m_counts.refused;
  if (width != m_lastRefusedWidth || height != m_lastRefusedHeight) {
    m_lastRefusedWidth = width;
    m_lastRefusedHeight = height;
    PlayerLogWrite(4, "Picture %dx%d does not fit the picture buffer, not shown", width, height);
  }
  return false;
}

CVideoConverterPort* CVideoDecoder::Converter() const {
  return dynamic_cast<CVideoConverterPort*>(m_next);
}

void CVideoDecoder::GiveConverterSize() {
  if (m_next == nullptr) return;
  int width = m_width, height = m_height;
  m_next->SetParameter(kParamWidth, &width);
  m_next->SetParameter(kParamHeight, &height);
}

void CVideoDecoder::GiveConverterPlanes() {
  if (m_next == nullptr) return;
  m_next->SetParameter(kParamPlaneY, m_y);
  m_next->SetParameter(kParamPlaneU, m_u);
  m_next->SetParameter(kParamPlaneV, m_v);
}

void CVideoDecoder::ReturnFrame(MediaBuffer* frame) {
  if (m_prev != nullptr) m_prev->ReturnBuffer(frame);
}

// The values belong together, but the plane pointers lead into the live buffer, which later frames
// overwrite.
CVideoDecoder::Status CVideoDecoder::GetStatus() {
  std::lock_guard<std::mutex> g(m_decoderLock);
  return Status{m_width, m_height, m_resolutionClass, m_codec, m_primed, m_y, m_u, m_v};
}

CVideoDecoder::Counts CVideoDecoder::GetCounts() {
  std::lock_guard<std::mutex> g(m_decoderLock);
  return m_counts;
}

namespace components {

// The player's factory (player/ComponentFactory.cpp) makes its video decoder here.
CVideoDecoderPort* NewVideoDecoder() {
  return new (std::nothrow) CVideoDecoder();
}

}  // namespace components
