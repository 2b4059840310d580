// Turns the decoder's YUV 4:2:0 picture into what the renderer draws: the same planes for
// DirectDraw, or a bottom-up 24-bit bitmap for GDI. Run by the decoder after each picture; it
// runs the renderer in turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "video/TextOverlay.h"
#include "video/VideoPorts.h"

// The converter's output buffer as handed to the renderer.
struct ConvertedPicture {
  const uint8_t* data = nullptr;
  size_t bytes = 0;
  int width = 0;
  int height = 0;
  bool planar = false;  // Y, U, V planes (DirectDraw); else bottom-up B, G, R rows padded to 4 bytes
};

class CVideoConverter : public CVideoConverterPort {
 public:
  CVideoConverter();
  ~CVideoConverter() override;

  int SendCommand(int command, int parameter) override;
  int SetParameter(int index, void* value) override;
  int GetParameter(int index, void* value) override;
  void Process() override;

  void SetPictureTime(const char* text) override;
  void SetOverlayText(const char* text) override;
  void SetOverlayFlags(bool showText, bool showTime) override;

  bool ShowText() const { return m_showText.load(); }
  bool ShowTime() const { return m_showTime.load(); }
  const CTextOverlay& Overlay() const { return m_overlay; }

  // The buffer last handed to the renderer (empty when none). Safe from the renderer while the
  // converter runs it.
  ConvertedPicture Output() const;
  // Calls reader with the last converted picture while no conversion can change it; false when
  // there is none.
  bool ReadLastPicture(const std::function<void(const ConvertedPicture&)>& reader);

 private:
  // Output buffers for a new size or format; the renderer is told before the old ones go.
  bool Remake(int width, int height, bool planar);
  void FreeBuffers();
  void GiveRenderer();
  void CopyPlanes(int width, int height);

  std::mutex m_lock;  // one conversion, resets, snapshots
  int m_inWidth = 352;
  int m_inHeight = 288;
  const uint8_t* m_planeY = nullptr;
  const uint8_t* m_planeU = nullptr;
  const uint8_t* m_planeV = nullptr;
  bool m_ddraw = false;
  std::unique_ptr<uint8_t[]> m_scratch;
  std::unique_ptr<uint8_t[]> m_output;
  bool m_converted = false;  // the output holds a picture

  // Read by the renderer, which cannot take m_lock (the converter holds it while running it).
  std::atomic<int> m_outWidth{0};
  std::atomic<int> m_outHeight{0};
  mutable std::mutex m_outputLock;
  ConvertedPicture m_outputInfo;

  std::atomic<bool> m_showText{true};
  std::atomic<bool> m_showTime{true};
  CTextOverlay m_overlay;
};
