// Screenshots: the composed picture of a top level, or of one child's part of it, as an 8-bit
// RGB PNG.
#include <png.h>

#include <algorithm>
#include <vector>

#include "platform/window.h"
#include "window_tree.h"

namespace plat::win {

namespace {

// The window's client area in its top level's coordinates, cut to the top level.
bool AreaInTopLevel(HWND wnd, const detail::Snapshot& shot, RECT* area) {
  HWND top = GetAncestor(wnd, GA_ROOT);
  POINT origin;
  POINT topOrigin;
  RECT client;
  if (top == nullptr || !ClientToScreen(wnd, &origin) || !ClientToScreen(top, &topOrigin) ||
      !GetClientRect(wnd, &client))
    return false;
  area->left = std::max(origin.x - topOrigin.x, 0);
  area->top = std::max(origin.y - topOrigin.y, 0);
  area->right = std::min(origin.x - topOrigin.x + client.right, shot.width);
  area->bottom = std::min(origin.y - topOrigin.y + client.bottom, shot.height);
  return area->right > area->left && area->bottom > area->top;
}

}  // namespace

bool SavePng(HWND wnd, const char* path) {
  const uintptr_t id = detail::IdOf(wnd);
  if (!path || id == 0) return false;
  auto top = detail::WindowTree::Get().TopOf(id);
  if (!top) return false;
  const detail::Snapshot shot = detail::ComposeSnapshot(*top);
  if (shot.width <= 0 || shot.height <= 0) return false;
  RECT area{0, 0, shot.width, shot.height};
  if (!detail::WindowTree::Get().IsTopLevel(id) && !AreaInTopLevel(wnd, shot, &area)) return false;

  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  uint8_t* out = rgb.data();
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const uint32_t p = shot.pixels[static_cast<size_t>(y) * shot.width + x];
      *out++ = static_cast<uint8_t>(p >> 16);
      *out++ = static_cast<uint8_t>(p >> 8);
      *out++ = static_cast<uint8_t>(p);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&image, path, 0, rgb.data(), width * 3, nullptr);
  png_image_free(&image);
  return ok != 0;
}

}  // namespace plat::win
