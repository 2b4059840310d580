// The video decoder between the receiver and the converter: recognises the codec of each frame,
// decodes it with an outside decoder (H.264, H.265) or the JPEG library into one planar YUV 4:2:0
// picture buffer, reports the picture to the client and runs the converter on it.
//
// The converter (the downstream link, a CVideoConverterPort) is given parameters 4 and 5 as
// pointers to int, and 6, 7 and 8 as the plane pointers themselves (uint8_t* passed as the value).
//
// Pictures that do not fit the picture buffer (more than kPictureBytes of 4:2:0) and JPEG frames
// whose RGB picture does not fit the scratch buffer are refused: they give no picture. The buffers
// never grow, so the plane pointers the converter holds stay valid for the decoder's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hw265d/hw265d.h"
#include "lumora/MediaDataRecord.h"
#include "receiver/DecoderPorts.h"
#include "video/DecoderChoice.h"
#include "video/JpegDecoder.h"

class CVideoConverterPort;

class CVideoDecoder : public CVideoDecoderPort {
 public:
  static constexpr size_t kPictureBytes = 3244416;  // 1988 x 1088 in 4:2:0
  static constexpr int kLayoutWidth = 1988;
  static constexpr int kLayoutHeight = 1088;
  static constexpr size_t kJpegScratchBytes = 23970816;  // 3264 x 2448 x 3
  static constexpr int kInitialResolutionClass = 5;

  enum Codec : int { kCodecNone = 0, kCodecH265 = 1, kCodecH264 = 2, kCodecJpeg = 3 };

  CVideoDecoder();
  ~CVideoDecoder() override;

  int SendCommand(int command, int parameter) override;
  int SetParameter(int index, void* value) override;
  int GetParameter(int index, void* value) override;
  void Process() override;

  void SetResolution(int resolutionClass) override;
  void SetCodec(int codec) override;
  void WaitIdle() override;

  // Observers.
  struct Status {
    int width = 0;
    int height = 0;
    int resolutionClass = 0;
    int codec = kCodecNone;
    bool primed = false;
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
  };
  Status GetStatus();
  // Pictures made by each way of decoding since construction.
  struct Counts {
    uint64_t h264dec = 0;
    uint64_t hisi = 0;
    uint64_t videodec = 0;
    uint64_t jpeg = 0;
    uint64_t refused = 0;  // pictures that did not fit
  };
  Counts GetCounts();
  DecoderChoice Choice() const { return m_choice; }
  bool HasHevcDecoder() const { return m_hevc != nullptr; }

 private:
  // One frame, start to end; the frame goes back to the receiver.
  void DecodeFrame(MediaBuffer* frame);
  void RecogniseCodec(const MediaBuffer& frame);
  // Each true when the picture buffer holds the frame's picture. The lock is the decoder lock.
  bool DecodeHisi(const MediaBuffer& frame);
  bool DecodeOutside(const MediaBuffer& frame);
  bool DecodeJpeg(const MediaBuffer& frame, std::unique_lock<std::mutex>& lock);
  void ShowPicture(const MediaBuffer& frame);

  // Planes for width x height; false (nothing changed) when the picture does not fit.
  bool LayOut(int width, int height);
  void GiveConverterSize();
  void GiveConverterPlanes();
  CVideoConverterPort* Converter() const;
  bool RefuseSize(int width, int height);
  void ReturnFrame(MediaBuffer* frame);
  void OpenOutsideDecoder();
  void CloseOutsideDecoder();
  void ReturnQueuedFrames();

  const DecoderChoice m_choice;
  std::unique_ptr<uint8_t[]> m_picture;
  std::unique_ptr<uint8_t[]> m_jpegScratch;  // made by the first JPEG frame
  CJpegDecoder m_jpeg;

  std::mutex m_decoderLock;  // one frame's decode, resolution changes, resets
  int m_width = kLayoutWidth;
  int m_height = kLayoutHeight;
  uint8_t* m_y = nullptr;
  uint8_t* m_u = nullptr;
  uint8_t* m_v = nullptr;
  int m_resolutionClass = kInitialResolutionClass;
  int m_codec = kCodecNone;
  bool m_primed = false;

  void* m_outside = nullptr;  // h264dec, or videodec with the ffmpeg choice
  void* m_hevc = nullptr;     // the HiSilicon-shaped decoder (hisi choice only)
  IHW265D_Input m_hevcIn{};
  IHW265D_Output m_hevcOut{};

  char m_timeText[32] = {};
  PictureDescription m_description;
  Counts m_counts;
  int m_lastRefusedWidth = 0, m_lastRefusedHeight = 0;
};
