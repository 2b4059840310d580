// A JPEG frame into R, G, B rows, through the JPEG library's decompressor: floating-point DCT, no
// fancy upsampling. A frame the library cannot read ends in an error result, never in an exit.
#pragma once

#include <cstddef>
#include <cstdint>

class CJpegDecoder {
 public:
  // Decodes one whole frame into rgb (capacity bytes): *height rows of *width R, G, B triples.
  // False when the frame cannot be decoded or its picture does not fit; rgb may then hold part of
  // a picture.
  bool Decode(const uint8_t* data, size_t length, uint8_t* rgb, size_t capacity, int* width, int* height);
};
