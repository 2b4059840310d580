// The GDI calls the presentation uses, over the window layer's framebuffers. A window's device
// context draws into its top level's framebuffer, clipped to the window; a memory device
// context draws into the bitmap selected into it. Colours are COLORREF (0x00BBGGRR).
#pragma once

#include <cstdint>

#include "platform/window.h"

typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HPEN;
typedef uint32_t COLORREF;

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

struct SIZE {
  int32_t cx = 0;
  int32_t cy = 0;
};

struct BITMAPINFOHEADER {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: bottom-up rows
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 24;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  uint32_t bmiColors[1] = {};
};

constexpr uint32_t BI_RGB = 0;
constexpr unsigned DIB_RGB_COLORS = 0;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr int COLORONCOLOR = 3;  // stretch blit mode
constexpr int TRANSPARENT = 1;   // background modes
constexpr int OPAQUE = 2;
constexpr int WHITE_BRUSH = 0;  // stock objects
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
constexpr int PS_SOLID = 0;

// Device contexts.
HDC GetDC(HWND wnd);  // null window: none (the screen is not drawable)
int ReleaseDC(HWND wnd, HDC dc);
HDC CreateCompatibleDC(HDC dc);  // a memory context; dc may be null
bool DeleteDC(HDC dc);
HWND WindowFromDC(HDC dc);  // null for a memory context

// Bitmaps (32-bit inside; 24-bit DIB sections keep their own layout).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, unsigned usage, void** bits, void* section,
                         uint32_t offset);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // returns the object it replaces
bool DeleteObject(HGDIOBJ object);             // refused while selected
HGDIOBJ GetStockObject(int which);
HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);

// Drawing.
int SetStretchBltMode(HDC dc, int mode);  // returns the previous mode
// A 24-bit BI_RGB DIB (rows padded to 4 bytes, bottom-up when biHeight > 0) stretched onto dc.
// Returns the number of source rows drawn, 0 on failure.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, unsigned usage, uint32_t rop);
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, uint32_t rop);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);  // right and bottom excluded
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);  // the colour set, or CLR_INVALID
COLORREF GetPixel(HDC dc, int x, int y);                   // black outside the drawable
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Text: UTF-8, drawn with FreeType. A face name the layer does not have (such as "楷体_GB2312")
// falls back to the Kai font (fonts-arphic-ukai), then to any font it finds.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char* faceName);
int SetBkMode(HDC dc, int mode);
COLORREF SetBkColor(HDC dc, COLORREF colour);  // the OPAQUE background, white at first
COLORREF SetTextColor(HDC dc, COLORREF colour);
bool TextOutA(HDC dc, int x, int y, const char* text, int length);  // length in bytes
bool GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size);
