// Start-code splitting of Annex B byte streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbelle {

// Finds the next non-empty NAL unit at or after *position. Bytes before the first start code are
// not part of any unit; a unit ends where the next start code (00 00 01, or 00 00 00 01) begins.
// On success advances *position past the unit.
bool NextNalUnit(const uint8_t* data, size_t length, size_t* position, const uint8_t** nal,
                 size_t* nalLength);

}  // namespace orbelle
