/*
 * Holds the one set of driver state that DirectDraw objects and surfaces consult: listed formats,
 * overlay presence and claim, video memory in use, the display epoch and a count of Lock calls to
 * refuse. Public methods take the mutex for a single read or change, so two calls in a row are not
 * atomic together. The free functions at the end forward to the same instance and let a program
 * change settings or inject faults while it runs.
 */
#include "driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "yuv_layout.h"

namespace plat::ddraw::detail {

Driver& Driver::Get() {
  static Driver driver;
  return driver;
}

Driver::Driver() {
  ResetLocked();
}

// Takes no lock: Reset already holds the mutex, which is not recursive, and the constructor runs
// before others can reach the object. Epoch, used memory and the overlay claim stay as they are,
// because living surfaces still depend on them.
void Driver::ResetLocked() {
  m_fourcc = {kYV12, kI420, kIYUV};
  if (const char* list = std::getenv("QOR_DDRAW_FOURCC")) {
    std::vector<DWORD> codes;
    // Parsed into a separate vector, since a failed parse can leave some codes behind.
    if (ParseFourCCList(list, &codes)) {
      m_fourcc = codes;
    } else {
      std::fprintf(stderr, "QOR_DDRAW_FOURCC=\"%s\": entries are four characters; the default list stays\n", list);
    }
  }
  const char* overlay = std::getenv("QOR_DDRAW_OVERLAY");
  // Just the exact text "0" turns the overlay off; an unset variable or other text leaves it on.
  m_overlay = !(overlay && std::strcmp(overlay, "0") == 0);
  m_stillDrawing = 0;
}

std::vector<DWORD> Driver::FourCC() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_fourcc;
}

bool Driver::Lists(DWORD fourcc) {
  std::lock_guard<std::mutex> g(m_mutex);
  return std::find(m_fourcc.begin(), m_fourcc.end(), fourcc) != m_fourcc.end();
}

bool Driver::HasOverlay() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_overlay;
}

uint64_t Driver::Epoch() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_epoch;
}

bool Driver::StillDrawing(DWORD lockFlags) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_stillDrawing == 0) return false;
  if (lockFlags & DDLOCK_WAIT) {  // waiting outlasts the busy blitter
    m_stillDrawing = 0;
    return false;
  }
  // After AnswerStillDrawing(2), two locks without DDLOCK_WAIT are refused and the third goes
  // through.
  --m_stillDrawing;
  return true;
}

bool Driver::Reserve(size_t bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Comparing with the remainder avoids overflow in m_used + bytes. With two 96 MiB pictures
  // reserved, 64 MiB remain and a third is refused.
  if (bytes > kVideoMemory - m_used) return false;
  m_used += bytes;
  return true;
}

void Driver::Free(size_t bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_used -= std::min(bytes, m_used);
}

size_t Driver::FreeMemory() {
  std::lock_guard<std::mutex> g(m_mutex);
  return kVideoMemory - m_used;
}

bool Driver::ClaimOverlay() {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_overlays > 0) return false;
  ++m_overlays;
  return true;
}

void Driver::ReleaseOverlay() {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_overlays > 0) --m_overlays;
}

int Driver::OverlaysInUse() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_overlays;
}

void Driver::SetFourCC(const std::vector<DWORD>& codes) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_fourcc = codes;
}

void Driver::SetOverlay(bool on) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_overlay = on;
}

void Driver::LoseAll() {
  std::lock_guard<std::mutex> g(m_mutex);
  // Surfaces compare their epoch with this one, so a single increment loses them all without a
  // list of them.
  ++m_epoch;
}

void Driver::AnswerStillDrawing(int locks) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_stillDrawing = std::max(locks, 0);
}

void Driver::Reset() {
  std::lock_guard<std::mutex> g(m_mutex);
  ResetLocked();
}

}  // namespace plat::ddraw::detail

namespace plat::ddraw {

using detail::Driver;

void SetFourCCCodes(const std::vector<DWORD>& codes) {
  Driver::Get().SetFourCC(codes);
}

std::vector<DWORD> FourCCCodes() {
  return Driver::Get().FourCC();
}

void SetOverlaySupport(bool on) {
  Driver::Get().SetOverlay(on);
}

void LoseAllSurfaces() {
  Driver::Get().LoseAll();
}

void AnswerStillDrawing(int locks) {
  Driver::Get().AnswerStillDrawing(locks);
}

void ResetDriver() {
  Driver::Get().Reset();
}

bool ParseFourCCList(const char* text, std::vector<DWORD>* codes) {
  codes->clear();
  if (!text) return false;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == ',') ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && *end != ',' && *end != ' ') ++end;
    // "YV12, I420" gives two codes; "YV12,I42" fails here with YV12 already stored, so callers
    // must ignore the output on false.
    if (end - p != 4) return false;
    codes->push_back(MAKEFOURCC(p[0], p[1], p[2], p[3]));
    p = end;
  }
  return true;
}

}  // namespace plat::ddraw
