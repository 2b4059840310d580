// Draws the converter's pictures into a rectangle of the client's window, through the display
// library's DirectDraw surfaces or with GDI, keeping the picture's aspect ratio when asked and
// painting the borders black. Drawing runs on the decoder's thread; Refresh, range and flag
// changes come from the client's.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/gdi.h"
#include "video/VideoConverter.h"
#include "video/VideoLayout.h"
#include "video/VideoPorts.h"

class CDDrawDisplay;

class CVideoRenderer : public CVideoRendererPort {
 public:
  CVideoRenderer();
  ~CVideoRenderer() override;

  int SendCommand(int command, int parameter) override;
  int SetParameter(int index, void* value) override;
  int GetParameter(int index, void* value) override;
  void Process() override;  // draws the current picture

  void SetAutoScale(bool on) override;
  void MarkLayoutDirty() override;
  int Refresh() override;

  bool DirectDrawOn() const { return m_ddraw.load(); }
  video::Area OutputArea() const;

 private:
  CVideoConverter* Converter() const;
  bool ReadPictureSize();  // true when it changed
  // Creates the display for the window; on failure falls back to GDI. Tells the converter
  // which format to make. Not under the draw lock: the converter's reset comes back here.
  void SetUpDirectDraw();
  void ReleaseDirectDraw();
  void PrepareSurface();  // under the draw lock
  void Layout();          // under the draw lock; takes the layout lock
  void StretchPicture(int width, int height);
  bool PictureReady(bool planar) const;
  void DrawDirect();
  void DrawGdi();
  void Clear(bool reset);
  void DeleteBitmap();

  std::mutex m_drawLock;    // drawing, the picture and the memory bitmap
  mutable std::mutex m_layoutLock;  // range and output rectangle
  video::Area m_range{0, 0, 352, 288};
  video::Area m_output{0, 0, 352, 288};
  int m_pictureWidth = 352;
  int m_pictureHeight = 288;
  uint8_t* m_picture = nullptr;
  ConvertedPicture m_pictureInfo;  // what the converter said the buffer holds
  HDC m_dc = nullptr;
  HWND m_wnd = nullptr;
  std::atomic<bool> m_ddraw{false};
  std::atomic<bool> m_autoScale{true};
  std::atomic<bool> m_layoutDirty{false};
  bool m_pictureDrawn = false;
  bool m_displayRegistered = false;  // the window has a surface in the display library

  HDC m_memDc = nullptr;
  HGDIOBJ m_memDcDefault = nullptr;  // selected back before the bitmap is deleted
  HBITMAP m_bitmap = nullptr;
  int m_bitmapWidth = 0;
  int m_bitmapHeight = 0;
  BITMAPINFO m_bitmapInfo;
  HBRUSH m_keyBrush = nullptr;  // where DirectDraw has drawn nothing yet

  CDDrawDisplay* m_display = nullptr;  // shared by every renderer of the process
};
