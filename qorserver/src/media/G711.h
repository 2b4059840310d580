// ITU-T G.711 A-law companding of 16-bit linear samples.
#pragma once

#include <cstdint>

namespace qorsim {

uint8_t EncodeALaw(int16_t sample);
int16_t DecodeALaw(uint8_t code);

}  // namespace qorsim
