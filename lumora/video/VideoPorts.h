// What the video components ask of each other and what the player sets on them. The decoder
// runs the converter after each picture and the converter runs the renderer, all on the
// decoder's thread; the player's calls come from the client's thread.
#pragma once

#include "components/MediaComponent.h"

// Parameters (SetParameter / GetParameter).
enum VideoParam : int {
  kParamRangeX = 2,   // renderer: display range
  kParamRangeY = 3,
  kParamWidth = 4,    // decoder, converter: picture width; renderer set: range width; get: output width
  kParamHeight = 5,   // likewise for the height
  kParamPlaneY = 6,   // converter: plane pointers (uint8_t*) into the decoder's picture buffer
  kParamPlaneU = 7,
  kParamPlaneV = 8,
  kParamPicture = 9,  // renderer: the converter's output buffer (uint8_t*, may be null)
  kParamDc = 10,      // renderer: target device context (HDC)
  kParamWnd = 11,     // renderer: window (HWND)
  kParamDDraw = 12,   // converter, renderer: DirectDraw flag (one byte)
};

class CVideoConverterPort : public CMediaComponent {
 public:
  // Picture time of the picture about to be converted; null for none.
  virtual void SetPictureTime(const char* text) = 0;
  virtual void SetOverlayText(const char* text) = 0;
  virtual void SetOverlayFlags(bool showText, bool showTime) = 0;
};

class CVideoRendererPort : public CMediaComponent {
 public:
  virtual void SetAutoScale(bool on) = 0;
  virtual void MarkLayoutDirty() = 0;
  virtual int Refresh() = 0;
};
