// Device contexts and the objects selected into them.
#include <map>
#include <mutex>

#include "gdi_state.h"
#include "window_tree.h"

using namespace plat::win::detail;

namespace {

constexpr int kMaxBitmapSide = 16384;

struct StockObjects {
  std::map<int, HGDIOBJ> byIndex;
  HGDIOBJ defaultBitmap = nullptr;  // the 1 x 1 bitmap a memory DC starts with
};

// The flag is set before the object gets a handle, so nobody can find a stock object that still
// looks deletable.
template <typename T>
HGDIOBJ AddStock(std::shared_ptr<T> object) {
  object->stock = true;
  return AddObject(std::move(object));
}

std::shared_ptr<Brush> MakeBrush(COLORREF colour, bool hollow) {
  auto brush = std::make_shared<Brush>();
  brush->colour = colour;
  brush->hollow = hollow;
  return brush;
}

std::shared_ptr<Pen> MakePen(int style, int width, COLORREF colour) {
  auto pen = std::make_shared<Pen>();
  pen->style = style;
  pen->width = width;
  pen->colour = colour;
  return pen;
}

std::shared_ptr<Bitmap> MakeBitmap(int width, int height, int bytesPerPixel, bool bottomUp) {
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bytesPerPixel = bytesPerPixel;
  bitmap->bottomUp = bottomUp;
  // Rows are padded to four bytes as in a DIB: 5 pixels of 3 bytes take 16. A section's caller
  // writes straight into this storage, so the layout has to match.
  bitmap->rowBytes = (static_cast<size_t>(width) * bytesPerPixel + 3) & ~static_cast<size_t>(3);
  // New bitmaps start out zeroed, that is black.
  bitmap->storage.assign(bitmap->rowBytes * height, 0);
  return bitmap;
}

// Built once on first use and only read afterwards, so callers need no lock. The two font indices
// share one handle.
const StockObjects& Stock() {
  static const StockObjects stock = [] {
    StockObjects s;
    s.byIndex[WHITE_BRUSH] = AddStock(MakeBrush(RGB(255, 255, 255), false));
    s.byIndex[BLACK_BRUSH] = AddStock(MakeBrush(RGB(0, 0, 0), false));
    s.byIndex[NULL_BRUSH] = AddStock(MakeBrush(0, true));
    s.byIndex[WHITE_PEN] = AddStock(MakePen(PS_SOLID, 1, RGB(255, 255, 255)));
    s.byIndex[BLACK_PEN] = AddStock(MakePen(PS_SOLID, 1, RGB(0, 0, 0)));
    auto font = std::make_shared<Font>();
    const HGDIOBJ fontHandle = AddStock(font);
    s.byIndex[SYSTEM_FONT] = fontHandle;
    s.byIndex[DEFAULT_GUI_FONT] = fontHandle;
    s.defaultBitmap = AddStock(MakeBitmap(1, 1, 4, false));
    return s;
  }();
  return stock;
}

// A new context with the stock selections.
std::shared_ptr<DeviceContext> MakeDc(DeviceContext::Kind kind) {
  auto dc = std::make_shared<DeviceContext>(kind);
  const StockObjects& stock = Stock();
  // at() throws for an absent key; Stock has filled in all three of these.
  dc->brushHandle = stock.byIndex.at(WHITE_BRUSH);
  dc->penHandle = stock.byIndex.at(BLACK_PEN);
  dc->fontHandle = stock.byIndex.at(SYSTEM_FONT);
  // The font is held as an object as well as a handle, because text output reads dc->font. Brush
  // and pen are kept as handles only.
  dc->font = FindObjectAs<Font>(dc->fontHandle, GdiObject::Kind::kFont);
  if (kind == DeviceContext::Kind::kMemory) {
    // Many memory contexts can hold this one bitmap at once, which is why the selected flag is not
    // used for stock bitmaps.
    dc->bitmapHandle = stock.defaultBitmap;
    dc->bitmap = FindObjectAs<Bitmap>(stock.defaultBitmap, GdiObject::Kind::kBitmap);
  }
  return dc;
}

}  // namespace

namespace plat::win::detail {

// The primary DirectDraw surface's context draws on the screen.
HDC CreateScreenDc() {
  return AddDc(MakeDc(DeviceContext::Kind::kScreen));
}

}  // namespace plat::win::detail

// Each call makes a separate context with default settings, so nothing set on an earlier one
// carries over. ReleaseDC gives it back.
HDC GetDC(HWND wnd) {
  if (!WindowTree::Get().Exists(IdOf(wnd))) return nullptr;
  auto dc = MakeDc(DeviceContext::Kind::kWindow);
  dc->window = IdOf(wnd);
  return AddDc(std::move(dc));
}

int ReleaseDC(HWND, HDC dc) {
  auto found = FindDc(dc);
  // Memory contexts are refused and have to go through DeleteDC, which also releases their bitmap.
  // Window and screen contexts are both accepted here.
  if (!found || found->kind == DeviceContext::Kind::kMemory) return 0;
  RemoveDc(dc);
  return 1;
}

HDC CreateCompatibleDC(HDC) {
  return AddDc(MakeDc(DeviceContext::Kind::kMemory));
}

bool DeleteDC(HDC dc) {
  // Taken out of the table first, so new lookups fail. A thread that found the context earlier may
  // still be using it, hence the lock before its bitmap is touched.
  auto gone = RemoveDc(dc);
  if (!gone) return false;
  std::lock_guard<std::mutex> g(gone->mutex);
  // Without this the bitmap would count as selected for good, and could be neither deleted nor
  // selected elsewhere.
  if (gone->bitmap && !gone->bitmap->stock) gone->bitmap->selected = false;
  return true;
}

HWND WindowFromDC(HDC dc) {
  auto found = FindDc(dc);
  return found && found->kind == DeviceContext::Kind::kWindow ? HandleOf(found->window) : nullptr;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return nullptr;
  // The result is 32-bit and top-down whatever the reference context is.
  return AddObject(MakeBitmap(width, height, 4, false));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, unsigned usage, void** bits, void* section, uint32_t) {
  // Cleared before any check, so each failing return leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biCompression != BI_RGB || (h.biBitCount != 24 && h.biBitCount != 32) || h.biWidth <= 0 || height <= 0 ||
      h.biWidth > kMaxBitmapSide || height > kMaxBitmapSide) {
    return nullptr;
  }
  // A positive header height means bottom-up rows, a negative one top-down.
  auto bitmap = MakeBitmap(h.biWidth, height, h.biBitCount / 8, h.biHeight > 0);
  // Read before the move below, which empties bitmap. The pointer stays good as long as the Bitmap
  // lives, since its storage is not resized. It points at the first stored row, which is the
  // bottom one in a bottom-up section.
  if (bits) *bits = bitmap->storage.data();
  return AddObject(std::move(bitmap));
}

// Returns the handle that was selected before, so the caller can put it back; null means nothing
// changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto context = FindDc(dc);
  auto found = FindObject(object);
  if (!context || !found) return nullptr;
  std::lock_guard<std::mutex> g(context->mutex);
  HGDIOBJ old = nullptr;
  switch (found->kind) {
    case GdiObject::Kind::kBitmap: {
      if (context->kind != DeviceContext::Kind::kMemory) return nullptr;
      auto bitmap = std::static_pointer_cast<Bitmap>(found);
      // Selecting the current bitmap again changes nothing. Without this test the exchange below
      // would find the flag already set by this same context and refuse.
      if (bitmap == context->bitmap) return object;
      // Two contexts have different mutexes, so the atomic exchange decides which one gets the
      // bitmap.
      if (!bitmap->stock && bitmap->selected.exchange(true)) return nullptr;  // in another DC
      // The old bitmap is let go only after the new one is claimed, so a refusal leaves the
      // context as it was.
      if (context->bitmap && !context->bitmap->stock) context->bitmap->selected = false;
      old = context->bitmapHandle;
      context->bitmapHandle = object;
      context->bitmap = std::move(bitmap);
      return old;
    }
    case GdiObject::Kind::kBrush:
      old = context->brushHandle;
      context->brushHandle = object;
      return old;
    case GdiObject::Kind::kPen:
      old = context->penHandle;
      context->penHandle = object;
      return old;
    case GdiObject::Kind::kFont:
      old = context->fontHandle;
      context->fontHandle = object;
      // This reference keeps the font usable for drawing even after DeleteObject has removed its
      // handle.
      context->font = std::static_pointer_cast<Font>(found);
      return old;
  }
  return nullptr;
}

bool DeleteObject(HGDIOBJ object) {
  auto found = FindObject(object);
  if (!found) return false;
  // Stock objects report success but stay in the table, as other contexts share them.
  if (found->stock) return true;
  // Only bitmaps are protected while selected; a brush, pen or font is removed even if a context
  // still names it.
  if (found->kind == GdiObject::Kind::kBitmap && static_cast<Bitmap&>(*found).selected) return false;
  return RemoveObject(object) != nullptr;
}

HGDIOBJ GetStockObject(int which) {
  const StockObjects& stock = Stock();
  auto it = stock.byIndex.find(which);
  return it == stock.byIndex.end() ? nullptr : it->second;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  return AddObject(MakeBrush(colour & 0xFFFFFF, false));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  return AddObject(MakePen(style, width, colour & 0xFFFFFF));
}

HFONT CreateFontA(int height, int, int, int, int weight, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                  uint32_t, uint32_t, const char* faceName) {
  // Only height, weight and face name are kept; the other arguments have no effect.
  auto font = std::make_shared<Font>();
  font->height = height;
  font->weight = weight;
  // Building a std::string from a null pointer is undefined, so a null name becomes an empty one.
  font->face = faceName ? faceName : "";
  return AddObject(std::move(font));
}

namespace {

// Swaps one setting of a context; the old value, or `failed` for an unknown context.
template <typename T>
T Swap(HDC dc, T DeviceContext::*field, T value, T failed) {
  // field is a pointer to member, so one function serves all the setters below. The old value is
  // read and replaced under one lock, so two threads cannot both get the same old value back.
  auto context = FindDc(dc);
  if (!context) return failed;
  std::lock_guard<std::mutex> g(context->mutex);
  T old = (*context).*field;
  (*context).*field = value;
  return old;
}

}  // namespace

int SetBkMode(HDC dc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Swap(dc, &DeviceContext::bkMode, mode, 0);
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  // Stored colours are masked to 24 bits, so an old value cannot be mistaken for CLR_INVALID.
  return Swap(dc, &DeviceContext::bkColour, colour & 0xFFFFFF, CLR_INVALID);
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  return Swap(dc, &DeviceContext::textColour, colour & 0xFFFFFF, CLR_INVALID);
}

int SetStretchBltMode(HDC dc, int mode) {
  // Rejected before the swap, so 0 means failure and the stored mode stays within 1 to 4.
  if (mode < 1 || mode > 4) return 0;
  return Swap(dc, &DeviceContext::stretchMode, mode, 0);
}
