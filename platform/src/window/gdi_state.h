// GDI objects and device contexts behind their handles, and the canvases a context draws on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "canvas.h"
#include "platform/gdi.h"

namespace plat::win::detail {

struct GdiObject {
  enum class Kind { kBitmap, kBrush, kPen, kFont };
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
  const Kind kind;
  bool stock = false;
};

struct Bitmap : GdiObject {
  Bitmap() : GdiObject(Kind::kBitmap) {}
  std::mutex mutex;  // guards the pixels
  int width = 0;
  int height = 0;
  int bytesPerPixel = 4;  // 3 for a 24-bit DIB section
  bool bottomUp = false;
  size_t rowBytes = 0;
  std::vector<uint8_t> storage;
  std::atomic<bool> selected{false};  // in a memory DC; a bitmap is in one DC at a time
  Canvas Whole();
};

struct Brush : GdiObject {
  Brush() : GdiObject(Kind::kBrush) {}
  COLORREF colour = 0;
  bool hollow = false;
};

struct Pen : GdiObject {
  Pen() : GdiObject(Kind::kPen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
};

struct Font : GdiObject {
  Font() : GdiObject(Kind::kFont) {}
  int height = 16;
  int weight = 400;
  std::string face;
};

struct DeviceContext {
  enum class Kind { kWindow, kMemory, kScreen };
  explicit DeviceContext(Kind k) : kind(k) {}
  const Kind kind;
  uintptr_t window = 0;  // kWindow

  std::mutex mutex;  // guards the selections and settings below
  HGDIOBJ bitmapHandle = nullptr;
  std::shared_ptr<Bitmap> bitmap;
  HGDIOBJ brushHandle = nullptr;
  HGDIOBJ penHandle = nullptr;
  HGDIOBJ fontHandle = nullptr;
  std::shared_ptr<Font> font;
  int bkMode = OPAQUE;
  COLORREF textColour = 0;
  COLORREF bkColour = 0xFFFFFF;
  int stretchMode = 1;
};

std::shared_ptr<GdiObject> FindObject(HGDIOBJ object);
template <typename T>
std::shared_ptr<T> FindObjectAs(HGDIOBJ object, GdiObject::Kind kind) {
  auto found = FindObject(object);
  return found && found->kind == kind ? std::static_pointer_cast<T>(found) : nullptr;
}
HGDIOBJ AddObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> RemoveObject(HGDIOBJ object);

HDC AddDc(std::shared_ptr<DeviceContext> dc);
std::shared_ptr<DeviceContext> FindDc(HDC dc);
std::shared_ptr<DeviceContext> RemoveDc(HDC dc);
// A context that draws at screen coordinates (the primary surface's); ReleaseDC frees it.
HDC CreateScreenDc();

// Runs draw on every canvas the context reaches, each under its own lock, and marks the
// windows drawn on for presenting.
void ForEachCanvas(DeviceContext& dc, const std::function<void(const Canvas&)>& draw);
// The pixels of area (DC coordinates) as the context's first canvas holds them; black outside it.
std::vector<uint32_t> ReadArea(DeviceContext& dc, const RECT& area);

}  // namespace plat::win::detail
