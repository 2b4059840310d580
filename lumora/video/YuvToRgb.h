// YUV 4:2:0 to the bottom-up 24-bit bitmap GDI takes: BT.601 in 16.16 fixed point through
// precomputed tables, each chroma sample serving a 2 x 2 block of pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video {

struct YuvToRgbTables {
  int32_t luma[256];   // 76309 * (Y - 16)
  int32_t crToR[256];  // 104597 * (Cr - 128)
  int32_t crToG[256];  // 53279 * (Cr - 128), taken away from green
  int32_t cbToG[256];  // 25675 * (Cb - 128), taken away from green
  int32_t cbToB[256];  // 132201 * (Cb - 128)
  // Index (value >> 16) + kClampOffset; covers every sum the factors above can make.
  static constexpr int kClampOffset = 384;
  uint8_t clamp[1024];
};

// Built once per process.
const YuvToRgbTables& Tables();

// A picture as the decoder lays it out: Y rows of width bytes, then U and V rows of width / 2
// bytes, height / 2 rows each.
struct YuvPicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
};

// Smallest and largest pictures the converter takes; the chroma planes need at least one
// sample each way.
inline constexpr int kMinPictureSide = 2;
inline constexpr int kMaxPictureSide = 8192;
bool PictureSizeAccepted(int width, int height);

// Bytes of one bottom-up row: width * 3 padded to a multiple of 4.
size_t BitmapStride(int width);
size_t BitmapBytes(int width, int height);
// Bytes of the planes as the decoder gives them (Y, then U, then V).
size_t PlanarBytes(int width, int height);

// Top-down rows of width B, G, R triples into scratch (width * height * 3 bytes). Odd widths
// and heights reuse the last chroma column and row.
void ConvertToBgr(const YuvPicture& picture, uint8_t* scratch);
// The scratch rows into a bottom-up bitmap of BitmapBytes(width, height) bytes; the padding
// bytes are zero.
void FlipToBitmap(const uint8_t* scratch, int width, int height, uint8_t* bitmap);

}  // namespace video
