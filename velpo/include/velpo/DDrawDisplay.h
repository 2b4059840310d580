// libvelpo: shows planar YUV 4:2:0 pictures in child windows through DirectDraw surfaces.
// Process-wide state; the object carries none. Every call returns non-zero on success.
#pragma once

#include "platform/window.h"

class CDDrawDisplay {
 public:
  int DDrawDispInit(HWND boundary);
  int DDrawDispCreate(HWND video, int width, int height);
  // rect: client coordinates of video, or null for its whole client area. picture: I420 of
  // the registered size.
  int DDrawDispUpdate(HWND video, RECT* rect, unsigned char* picture);
  int DDrawDispRefresh();
  int DDrawDispRelease(HWND video);
};
