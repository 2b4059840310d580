/*
 * Draws two lines of text onto a device context, one in the bottom right corner and one in the top
 * left. The setters and getters share the strings under m_lock; drawing works on a copy, so the
 * lock is not held during GDI calls. One font serves both lines and lives as long as the object.
 */
#include "video/TextOverlay.h"

namespace {

constexpr int kFontHeight = 16;
constexpr int kFontWeight = 100;
constexpr uint32_t kDefaultCharset = 1;
constexpr uint32_t kStrokePrecision = 3;
constexpr uint32_t kCharacterClip = 1;
constexpr uint32_t kDefaultQuality = 0;
constexpr uint32_t kPitchAndFamily = 0x32;
constexpr const char* kFaceName = "楷体_GB2312";

constexpr int kMargin = 10;

}  // namespace

CTextOverlay::CTextOverlay()
    : m_font(CreateFontA(kFontHeight, 0, 0, 0, kFontWeight, 0, 0, 0, kDefaultCharset, kStrokePrecision,
                         kCharacterClip, kDefaultQuality, kPitchAndFamily, kFaceName)) {}

CTextOverlay::~CTextOverlay() {
  if (m_font != nullptr) DeleteObject(m_font);
}

void CTextOverlay::SetOverlayText(const char* text) {
  std::lock_guard<std::mutex> g(m_lock);
  // Null clears the text, and an empty text is not drawn.
  m_overlayText = text != nullptr ? text : "";
}

void CTextOverlay::SetPictureTime(const char* text) {
  std::lock_guard<std::mutex> g(m_lock);
  m_pictureTime = text != nullptr ? text : "";
}

std::string CTextOverlay::OverlayText() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_overlayText;
}

std::string CTextOverlay::PictureTime() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_pictureTime;
}

void CTextOverlay::DrawOverlayText(HDC dc, int width, int height) const {
  const std::string text = OverlayText();
  if (text.empty()) return;
  // The extent is measured with the selected font, so the font goes in before the call. A text 120
  // wide on a picture 704 wide starts at 704 - 120 - 10 = 574.
  HGDIOBJ old = SelectObject(dc, m_font);
  SIZE size;
  const bool measured = GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  if (!measured) return;
  DrawText(dc, width - size.cx - kMargin, height - size.cy - kMargin, text);
}

void CTextOverlay::DrawPictureTime(HDC dc) const {
  DrawText(dc, kMargin, kMargin, PictureTime());
}

void CTextOverlay::DrawText(HDC dc, int x, int y, const std::string& text) const {
  if (text.empty()) return;
  const int length = static_cast<int>(text.size());
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, m_font);
  // Black first, then white one pixel right and down: the dark edge keeps the text readable on
  // bright pictures.
  SetTextColor(dc, RGB(0, 0, 0));
  TextOutA(dc, x, y, text.data(), length);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutA(dc, x + 1, y + 1, text.data(), length);
  // The old font goes back so that m_font is not still selected when the destructor deletes it.
  SelectObject(dc, old);
}
