// Text output: the run is rendered to a coverage mask outside every lock, then blended into the
// context's canvases in the text colour.
#include "font_engine.h"
#include "gdi_state.h"
#include "rects.h"

using namespace plat::win::detail;

namespace {

struct TextSettings {
  FontRequest font;
  uint32_t colour = 0;
  uint32_t background = 0xFFFFFF;
  bool opaque = true;
};

// Copies all that drawing needs under the context's lock, so rendering can run after it is
// released and later setting changes do not affect this run.
bool Settings(HDC dc, std::shared_ptr<DeviceContext>* context, TextSettings* out) {
  *context = FindDc(dc);
  if (!*context) return false;
  DeviceContext& c = **context;
  std::lock_guard<std::mutex> g(c.mutex);
  // Without a font the FontRequest defaults stay: height 16, weight 400.
  if (c.font) {
    out->font.height = c.font->height;
    out->font.weight = c.font->weight;
    out->font.face = c.font->face;
  }
  out->colour = ToPixel(c.textColour);
  out->background = ToPixel(c.bkColour);
  out->opaque = c.bkMode == OPAQUE;
  return true;
}

uint32_t Blend(uint32_t under, uint32_t over, unsigned alpha) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const unsigned a = (under >> shift) & 0xFF;
    const unsigned b = (over >> shift) & 0xFF;
    // Mixes each channel by alpha out of 255, so 0 gives under and 255 gives over exactly. Adding
    // 127 rounds to nearest: 200 over 0 at alpha 99 is 77.6 and yields 78, where plain division
    // gives 77.
    out |= ((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

bool TextOutA(HDC dc, int x, int y, const char* text, int length) {
  std::shared_ptr<DeviceContext> context;
  TextSettings settings;
  if (!text || length < 0 || !Settings(dc, &context, &settings)) return false;
  TextMask mask;
  if (!RenderText(settings.font, text, length, &mask)) return false;
  // (x, y) is the top-left corner of the text cell, not the baseline.
  const RECT extent = MakeRect(x, y, x + mask.width, y + mask.height);
  ForEachCanvas(*context, [&](const Canvas& c) {
    const RECT area = c.Writable(extent);
    for (int row = area.top; row < area.bottom; ++row) {
      // area lies inside extent, so the row and column offsets stay within the mask.
      const uint8_t* coverage = mask.alpha.data() + static_cast<size_t>(row - c.origin.y - y) * mask.width;
      for (int col = area.left; col < area.right; ++col) {
        const unsigned a = coverage[col - c.origin.x - x];
        // Opaque mode paints the background over the whole cell, gaps included, and needs no read
        // of the canvas. Transparent mode blends with what is there and leaves uncovered pixels
        // alone.
        if (settings.opaque) {
          c.Put(col, row, Blend(settings.background, settings.colour, a));
        } else if (a != 0) {
          c.Put(col, row, Blend(c.Get(col, row), settings.colour, a));
        }
      }
    }
  });
  return true;
}

bool GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size) {
  std::shared_ptr<DeviceContext> context;
  TextSettings settings;
  if (!text || !size || length < 0 || !Settings(dc, &context, &settings)) return false;
  int width = 0;
  int height = 0;
  // Measures into locals, so size is left untouched on failure.
  if (!MeasureText(settings.font, text, length, &width, &height)) return false;
  size->cx = width;
  size->cy = height;
  return true;
}
