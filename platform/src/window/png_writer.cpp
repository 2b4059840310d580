// Screenshots: the composed picture of a top level as an 8-bit RGB PNG.
#include <png.h>

#include <vector>

#include "platform/window.h"
#include "window_tree.h"

namespace plat::win {

bool SavePng(HWND topLevel, const char* path) {
  const uintptr_t id = detail::IdOf(topLevel);
  if (!path || !detail::WindowTree::Get().IsTopLevel(id)) return false;
  auto top = detail::WindowTree::Get().TopOf(id);
  if (!top) return false;
  // Works from a copy, so the conversion and the file write below do not hold the window's mutex.
  const detail::Snapshot shot = detail::ComposeSnapshot(*top);
  if (shot.width <= 0 || shot.height <= 0) return false;

  std::vector<uint8_t> rgb(static_cast<size_t>(shot.width) * shot.height * 3);
  // Unpacks 0x00RRGGBB into bytes in R, G, B order: 0x00123456 becomes 0x12, 0x34, 0x56. The casts
  // drop the higher bits.
  for (size_t i = 0; i < shot.pixels.size(); ++i) {
    rgb[i * 3] = static_cast<uint8_t>(shot.pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(shot.pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(shot.pixels[i]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(shot.width);
  image.height = static_cast<png_uint_32>(shot.height);
  image.format = PNG_FORMAT_RGB;
  // The stride counts components, three to a pixel, with no padding between rows. The 0 asks for
  // no conversion to 8 bits, as the samples already are.
  const int ok = png_image_write_to_file(&image, path, 0, rgb.data(), shot.width * 3, nullptr);
  png_image_free(&image);
  return ok != 0;
}

}  // namespace plat::win
