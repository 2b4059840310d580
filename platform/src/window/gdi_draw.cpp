// Filling, stretching and copying pixels through device contexts.
#include <cstdlib>
#include <vector>

#include "gdi_state.h"
#include "rects.h"

using namespace plat::win::detail;

namespace {

constexpr uint32_t kBlackness = 0x00000042;
constexpr uint32_t kWhiteness = 0x00FF0062;
constexpr int kMaxDibSide = 65536;

// A DIB the caller owns, read row by row in top-down order.
struct DibSource {
  const uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 3;
  size_t rowBytes = 0;
  bool bottomUp = true;

  // The caller keeps topDownRow within 0 to height - 1. In a bottom-up picture of 10 rows, row 0
  // is the last one stored, row 9.
  const uint8_t* Row(int topDownRow) const {
    const int stored = bottomUp ? height - 1 - topDownRow : topDownRow;
    return bits + static_cast<size_t>(stored) * rowBytes;
  }
};

// Accepts uncompressed 24- and 32-bit pictures only. dib is written after all the checks, so a
// rejected header leaves it as it was.
bool ReadHeader(const void* bits, const BITMAPINFO* info, DibSource* dib) {
  if (!bits || !info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biCompression != BI_RGB || (h.biBitCount != 24 && h.biBitCount != 32)) return false;
  const int height = std::abs(h.biHeight);
  if (h.biWidth <= 0 || height == 0 || h.biWidth > kMaxDibSide || height > kMaxDibSide) return false;
  dib->bits = static_cast<const uint8_t*>(bits);
  dib->width = h.biWidth;
  dib->height = height;
  dib->bytesPerPixel = h.biBitCount / 8;
  // DIB rows are padded to a multiple of four bytes: 5 pixels of 3 bytes are 15, stored as 16.
  dib->rowBytes = (static_cast<size_t>(h.biWidth) * dib->bytesPerPixel + 3) & ~static_cast<size_t>(3);
  dib->bottomUp = h.biHeight > 0;
  return true;
}

// Writable turns the rectangle into canvas coordinates and cuts it to the clip, so each canvas is
// painted only where it may be and a rectangle lying outside it paints nothing.
void Fill(HDC dc, const RECT& rect, uint32_t pixel) {
  auto context = FindDc(dc);
  if (!context) return;
  ForEachCanvas(*context, [&](const Canvas& c) {
    const RECT area = c.Writable(rect);
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) c.Put(x, y, pixel);
    }
  });
}

}  // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto found = FindObjectAs<Brush>(brush, GdiObject::Kind::kBrush);
  if (!rect || !found || !FindDc(dc)) return 0;
  // A hollow brush paints nothing but still counts as success.
  if (!found->hollow) Fill(dc, *rect, ToPixel(found->colour));
  return 1;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  if (!FindDc(dc)) return CLR_INVALID;
  Fill(dc, MakeRect(x, y, x + 1, y + 1), ToPixel(colour));
  // The colour comes back without its top byte, even when the pixel was clipped away.
  return colour & 0xFFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  auto context = FindDc(dc);
  if (!context) return CLR_INVALID;
  // One pixel is requested, so the vector has one element; a point outside the canvas reads as 0.
  return ToColorRef(ReadArea(*context, MakeRect(x, y, x + 1, y + 1)).at(0));
}

// Nearest sample whatever the stretch mode. For a bottom-up DIB the source rectangle is
// measured from the picture's lower-left corner, as GDI does.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, unsigned usage, uint32_t rop) {
  auto context = FindDc(dc);
  DibSource dib;
  if (!context || usage != DIB_RGB_COLORS || rop != SRCCOPY || !ReadHeader(bits, info, &dib)) return 0;
  if (destWidth == 0 || destHeight == 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
  // A negative destination size mirrors the picture.
  const bool mirrorX = destWidth < 0;
  const bool mirrorY = destHeight < 0;
  // Turned into a positive size with the left edge moved: xDest 100 and width -40 become 60 and
  // 40. The flag then reverses the sampling order below.
  if (mirrorX) {
    xDest += destWidth;
    destWidth = -destWidth;
  }
  if (mirrorY) {
    yDest += destHeight;
    destHeight = -destHeight;
  }
  // Converts to a top-down row. In a bottom-up picture 100 high, ySrc 10 and srcHeight 20 start at
  // row 70.
  const int srcTop = dib.bottomUp ? dib.height - ySrc - srcHeight : ySrc;
  const RECT dest = MakeRect(xDest, yDest, xDest + destWidth, yDest + destHeight);

  ForEachCanvas(*context, [&](const Canvas& c) {
    const RECT area = c.Writable(dest);
    if (IsEmpty(area)) return;
    // The source column depends only on x, so it is worked out once per canvas instead of once per
    // pixel.
    std::vector<int> columns(static_cast<size_t>(Width(area)));
    for (int x = area.left; x < area.right; ++x) {
      int dx = x - c.origin.x - xDest;
      if (mirrorX) dx = destWidth - 1 - dx;
      // Multiplies before dividing, in 64 bits so that the product cannot overflow int. Stretching
      // 100 source pixels over 200, dx 51 samples column 25.
      columns[x - area.left] = xSrc + static_cast<int>(static_cast<long long>(dx) * srcWidth / destWidth);
    }
    for (int y = area.top; y < area.bottom; ++y) {
      int dy = y - c.origin.y - yDest;
      if (mirrorY) dy = destHeight - 1 - dy;
      const int sy = srcTop + static_cast<int>(static_cast<long long>(dy) * srcHeight / destHeight);
      // Source rows and columns outside the picture are skipped, leaving the destination pixels as
      // they were.
      if (sy < 0 || sy >= dib.height) continue;
      const uint8_t* row = dib.Row(sy);
      for (int x = area.left; x < area.right; ++x) {
        const int sx = columns[x - area.left];
        if (sx < 0 || sx >= dib.width) continue;
        const uint8_t* p = row + static_cast<size_t>(sx) * dib.bytesPerPixel;
        // DIB pixels are stored blue, green, red, and are packed here as 0xRRGGBB. The fourth byte
        // of a 32-bit pixel is ignored.
        c.Put(x, y, (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0]);
      }
    }
  });
  // Reports the source rows asked for, however much was clipped.
  return srcHeight;
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, uint32_t rop) {
  auto target = FindDc(dest);
  if (!target || width < 0 || height < 0) return false;
  const RECT to = MakeRect(x, y, x + width, y + height);
  // These two fills use no source, so they are handled before src is looked up and work with a
  // null src.
  if (rop == kBlackness || rop == kWhiteness) {
    Fill(dest, to, rop == kBlackness ? 0 : 0xFFFFFF);
    return true;
  }
  auto source = FindDc(src);
  if (rop != SRCCOPY || !source) return false;
  // Read first, write after: the two contexts' locks are never held together.
  const std::vector<uint32_t> pixels = ReadArea(*source, MakeRect(xSrc, ySrc, xSrc + width, ySrc + height));
  // ReadArea returns an empty vector for an empty rectangle, so a zero-sized copy succeeds without
  // drawing. Working from a copy also lets source and destination overlap in the same context.
  if (pixels.empty()) return true;
  ForEachCanvas(*target, [&](const Canvas& c) {
    const RECT area = c.Writable(to);
    for (int row = area.top; row < area.bottom; ++row) {
      // Maps a canvas row back to the copied block, whose rows are width pixels long. With width
      // 8, the pixel 2 rows down and 3 columns in is element 19.
      const size_t from = static_cast<size_t>(row - c.origin.y - y) * width;
      for (int col = area.left; col < area.right; ++col) c.Put(col, row, pixels[from + (col - c.origin.x - x)]);
    }
  });
  return true;
}
