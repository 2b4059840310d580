// The record that carries media between the engine's components: packets into the receiver,
// assembled frames to the decoders, decoded data onwards. The data block is separate.
#pragma once

#include <atomic>
#include <cstdint>

struct MediaBuffer {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;  // size of the data block
  uint32_t length = 0;    // bytes in use
  uint32_t reserved = 0;
  uint32_t timeWord = 0;      // packed frame time; bit 31 set = audio
  uint32_t dateWord = 0;      // packed date and hour
  uint32_t sequenceWord = 0;  // bits 0-15 first packet's sequence, bit 16 marker flag
  // How many assembled frames still use this input buffer; 0 for other buffers.
  std::atomic<int32_t> refCount{0};
};
