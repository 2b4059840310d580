/*
 * Picks one font file for the process, opens it with FreeType, and turns UTF-8 runs into either a
 * pixel extent or a coverage mask. Both public calls take the engine's lock, call Prepare to set
 * size and weight, then let Layout decode characters, load glyphs and move the pen. Prepare has to
 * come before Load under the same hold of the lock, because the size and the bold flag live in the
 * shared engine and belong to the latest request. Rendering collects copies of the glyph bitmaps
 * first and composes them once the total width is known.
 */
#include "font_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace plat::win::detail {

namespace {

constexpr const char* kKaiFont = "/usr/share/fonts/truetype/arphic/ukai.ttc";
constexpr const char* kDejaVuFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kMaxPixelSize = 1024;

// A directory that cannot be opened sets ec, so the loop does not run and the result is "". The
// order of entries is whatever the file system yields, so with several fonts the pick is not
// fixed. The extension match is case-sensitive.
std::string FirstFontUnder(const char* dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (ext == ".ttf" || ext == ".ttc" || ext == ".otf") return it->path().string();
  }
  return "";
}

std::string ChooseFontFile() {
  // A non-empty override is returned without checking that it exists; a bad path then fails in
  // FT_New_Face and there is no fallback to the fonts below.
  if (const char* chosen = std::getenv("QOR_FONT_FILE"); chosen && *chosen) return chosen;
  for (const char* path : {kKaiFont, kDejaVuFont}) {
    if (std::filesystem::exists(path)) return path;
  }
  return FirstFontUnder("/usr/share/fonts");
}

// Decodes one UTF-8 character; a malformed byte stands for itself as U+FFFD.
uint32_t NextCodePoint(const uint8_t* s, int length, int* pos) {
  const uint8_t lead = s[*pos];
  int extra = 0;
  if (lead < 0x80) {
    ++*pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
  }
  // No extra bytes here means a stray continuation byte or an invalid lead. The second test
  // catches a sequence cut off by the end of the text: at position 4 of 6 bytes, a three-byte lead
  // needs index 6. Only one byte is consumed, so decoding resumes at the next one.
  if (extra == 0 || *pos + extra >= length) {
    ++*pos;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: mask 0x1F for one extra byte, 0x0F for two, 0x07 for
  // three. E2 82 AC gives 2, then 0x82, then 0x20AC.
  uint32_t cp = lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    const uint8_t next = s[*pos + i];
    if ((next & 0xC0) != 0x80) {
      ++*pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  *pos += extra + 1;
  return cp;
}

// One FreeType library and face for the process; FreeType objects are not thread-safe, so
// every use holds the engine's lock.
class Engine {
 public:
  static Engine& Get() {
    static Engine engine;
    return engine;
  }

  std::mutex mutex;

  // Sets the size for the request; false without a face. Caller holds the mutex.
  bool Prepare(const FontRequest& font, int* cellHeight, int* ascent) {
    if (!m_face) return false;
    const int upem = m_face->units_per_EM > 0 ? m_face->units_per_EM : 1000;
    const int faceHeight = std::max(m_face->ascender - m_face->descender, 1);
    int cell = font.height > 0 ? font.height : 0;
    int pixels = 0;
    if (font.height > 0) {
      // A positive height is the whole cell, so it is scaled down to the em size. With 1000 units
      // per em and ascender minus descender of 1250, height 20 gives 16 pixels; height -16 takes
      // the other branch and gives a cell of 20.
      pixels = static_cast<int>(std::lround(static_cast<double>(font.height) * upem / faceHeight));
    } else {
      pixels = font.height < 0 ? -font.height : 12;
      cell = static_cast<int>(std::lround(static_cast<double>(pixels) * faceHeight / upem));
    }
    pixels = std::clamp(pixels, 1, kMaxPixelSize);
    cell = std::clamp(cell, 1, kMaxPixelSize * 2);
    if (FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(pixels)) != 0) return false;
    *cellHeight = cell;
    *ascent = static_cast<int>(std::lround(static_cast<double>(m_face->ascender) * pixels / upem));
    // Kept in the engine for the Load calls that follow, so it has to be set anew for each
    // request.
    m_bold = font.weight >= 600;
    return true;
  }

  // Loads one glyph, rendered; null when the face cannot. Caller holds the mutex.
  FT_GlyphSlot Load(uint32_t codePoint, bool render) {
    // A character the face lacks maps to index 0, the face's missing-glyph shape, so it still
    // takes up space.
    const FT_UInt index = FT_Get_Char_Index(m_face, codePoint);
    if (FT_Load_Glyph(m_face, index, FT_LOAD_DEFAULT) != 0) return nullptr;
    FT_GlyphSlot slot = m_face->glyph;
    // Outline coordinates are 26.6 fixed point, so 1 << 6 thickens by one pixel. The advance is
    // not touched, so bold text is spaced like regular text.
    if (m_bold && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Embolden(&slot->outline, 1 << 6);
    if (render && slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
      return nullptr;
    }
    // The face has a single slot that the next load overwrites; callers must copy what they want
    // to keep.
    return slot;
  }

  // Needs no lock, since m_file is written only in the constructor.
  const std::string& File() const { return m_file; }

 private:
  Engine() {
    m_file = ChooseFontFile();
    if (m_file.empty() || FT_Init_FreeType(&m_library) != 0) return;
    if (FT_New_Face(m_library, m_file.c_str(), 0, &m_face) != 0) m_face = nullptr;
  }

  FT_Library m_library = nullptr;
  FT_Face m_face = nullptr;
  std::string m_file;
  bool m_bold = false;
};

// Walks the text's glyphs: visit(slot, penX) for each, returns the total advance.
template <typename Visit>
int Layout(Engine& engine, const char* utf8, int length, bool render, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8);
  int pen = 0;
  for (int pos = 0; pos < length;) {
    FT_GlyphSlot slot = engine.Load(NextCodePoint(s, length, &pos), render);
    // NextCodePoint has already moved pos by at least one byte, so skipping a glyph cannot stall
    // the loop.
    if (!slot) continue;
    visit(slot, pen);
    // Advances are 26.6 fixed point; the fraction is dropped per glyph, so 650 moves the pen 10
    // pixels.
    pen += static_cast<int>(slot->advance.x >> 6);
  }
  return pen;
}

}  // namespace

bool MeasureText(const FontRequest& font, const char* utf8, int length, int* width, int* height) {
  if (!utf8 || length < 0) return false;
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> g(engine.mutex);
  int ascent = 0;
  if (!engine.Prepare(font, height, &ascent)) return false;
  *width = Layout(engine, utf8, length, false, [](FT_GlyphSlot, int) {});
  return true;
}

bool RenderText(const FontRequest& font, const char* utf8, int length, TextMask* mask) {
  if (!utf8 || length < 0) return false;
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> g(engine.mutex);
  int cell = 0;
  int ascent = 0;
  if (!engine.Prepare(font, &cell, &ascent)) return false;
  struct Placed {
    int x;
    int y;
    int width;
    int rows;
    int pitch;
    bool mono;
    std::vector<uint8_t> bits;
  };
  std::vector<Placed> glyphs;
  const int width = Layout(engine, utf8, length, true, [&](FT_GlyphSlot slot, int pen) {
    const FT_Bitmap& b = slot->bitmap;
    // Blank glyphs such as a space store nothing, yet Layout still adds their advance after this
    // returns.
    if (b.width == 0 || b.rows == 0) return;
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY && b.pixel_mode != FT_PIXEL_MODE_MONO) return;
    // bitmap_top counts upwards from the baseline, so with ascent 15 and bitmap_top 12 the glyph
    // starts at row 3 of the cell.
    Placed p{pen + slot->bitmap_left, ascent - slot->bitmap_top, static_cast<int>(b.width),
             static_cast<int>(b.rows), std::abs(b.pitch), b.pixel_mode == FT_PIXEL_MODE_MONO, {}};
    p.bits.resize(static_cast<size_t>(p.pitch) * p.rows);
    for (int row = 0; row < p.rows; ++row) {
      // A negative pitch means the rows are stored bottom-up. The index is turned over, so of 10
      // rows the first is copied from stored row 9 and bits ends up top-down.
      const uint8_t* src = b.pitch >= 0 ? b.buffer + row * b.pitch : b.buffer + (p.rows - 1 - row) * p.pitch;
      std::copy_n(src, p.pitch, p.bits.begin() + static_cast<ptrdiff_t>(row) * p.pitch);
    }
    glyphs.push_back(std::move(p));
  });
  mask->width = width;
  mask->height = cell;
  mask->alpha.assign(static_cast<size_t>(width) * cell, 0);
  // Glyph pixels outside the extent are dropped, so the text never draws beyond it.
  for (const Placed& p : glyphs) {
    for (int row = 0; row < p.rows; ++row) {
      const int y = p.y + row;
      if (y < 0 || y >= cell) continue;
      for (int col = 0; col < p.width; ++col) {
        const int x = p.x + col;
        if (x < 0 || x >= width) continue;
        const uint8_t* line = p.bits.data() + static_cast<size_t>(row) * p.pitch;
        // Mono bitmaps pack eight pixels per byte, leftmost in the high bit: column 10 is bit 5 of
        // byte 1.
        const uint8_t a = p.mono ? ((line[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0) : line[col];
        uint8_t& out = mask->alpha[static_cast<size_t>(y) * width + x];
        // Neighbouring glyphs may overlap; the stronger coverage wins, so a later glyph's empty
        // pixels do not erase an earlier one.
        out = std::max(out, a);
      }
    }
  }
  return true;
}

std::string FontFile() {
  return Engine::Get().File();
}

}  // namespace plat::win::detail
