// The moving test picture of the simulated cameras (YUV 4:2:0, limited range): scrolling colour
// bars, a bouncing textured box, the frame number in big digits for a person, and the frame number
// as a block code for a machine, laid on the 8x8/16x16 block grid so it survives lossy coding.
#pragma once

#include <cstdint>

namespace qorsim {

inline constexpr int kMinPatternWidth = 176;
inline constexpr int kMinPatternHeight = 144;

// width and height even and at least kMinPatternWidth x kMinPatternHeight. Same number, same
// picture.
void DrawTestPattern(uint32_t frameNumber, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                     uint8_t* v, int chromaStride);

// Reads the block-coded number from a decoded luma plane of the same size. False when the code
// is damaged (an undecided cell or a wrong check field).
bool ReadTestPatternNumber(const uint8_t* y, int stride, int width, int height, uint32_t* number);

}  // namespace qorsim
