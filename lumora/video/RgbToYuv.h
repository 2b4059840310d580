// RGB to YUV 4:2:0 for JPEG pictures: ITU-R BT.601 studio range in 16-bit fixed point, from
// tables built once per process.
#pragma once

#include <cstdint>

namespace rgbyuv {

// Builds the tables; later calls do nothing. Safe from any thread.
void BuildTables();

// rgb: height rows of width R, G, B triples. Writes width x height Y, and (width / 2) x (height / 2)
// U and V, each the mean of its 2 x 2 block (a last odd column or row has no chroma of its own).
void Convert(const uint8_t* rgb, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v);

}  // namespace rgbyuv
