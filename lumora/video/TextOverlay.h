// The two texts written over a GDI picture: one chosen by the client and the picture's time.
// Texts are set from the client's and the decoder's threads and drawn on the decoder's.
#pragma once

#include <mutex>
#include <string>

#include "platform/gdi.h"

class CTextOverlay {
 public:
  CTextOverlay();
  ~CTextOverlay();
  CTextOverlay(const CTextOverlay&) = delete;
  CTextOverlay& operator=(const CTextOverlay&) = delete;

  void SetOverlayText(const char* text);  // null: none
  void SetPictureTime(const char* text);  // null: none
  std::string OverlayText() const;
  std::string PictureTime() const;

  // The overlay text with its lower right corner 10 pixels inside (width, height).
  void DrawOverlayText(HDC dc, int width, int height) const;
  // The picture time at (10, 10).
  void DrawPictureTime(HDC dc) const;

 private:
  // Nothing for an empty text; otherwise black at (x, y) and white one pixel down and right.
  void DrawText(HDC dc, int x, int y, const std::string& text) const;

  mutable std::mutex m_lock;  // the two texts
  std::string m_overlayText;
  std::string m_pictureTime;
  HFONT m_font = nullptr;
};
