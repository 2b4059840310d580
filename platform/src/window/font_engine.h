// Text with FreeType. Every face name maps to one font file: the Kai font of
// fonts-arphic-ukai when it is installed (it has the CJK characters the overlay texts use),
// else DejaVu Sans, else the first font found under /usr/share/fonts. $QOR_FONT_FILE overrides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::win::detail {

struct FontRequest {
  int height = 16;  // GDI: > 0 cell height, < 0 character height, 0 default
  int weight = 400;
  std::string face;
};

// Coverage of a run of text: one byte per pixel, 0 (none) to 255, over its extent.
struct TextMask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> alpha;
};

// The text's extent: sum of advances by the cell height. False when no font can be loaded.
bool MeasureText(const FontRequest& font, const char* utf8, int length, int* width, int* height);
bool RenderText(const FontRequest& font, const char* utf8, int length, TextMask* mask);
// The font file in use ("" when none).
std::string FontFile();

}  // namespace plat::win::detail
