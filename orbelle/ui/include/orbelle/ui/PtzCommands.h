// Pan-tilt head commands of the two PTZ types: type 1 five-byte commands E1 1E c F1 1F, type 2
// Pelco-D to camera address 1. Any other type has no commands (empty).
#pragma once

#include <cstdint>
#include <vector>

namespace orbelle {

enum class PtzType : int { kNone = 0, kFiveByte = 1, kPelcoD = 2 };
enum class PtzButton : int { kUp, kDown, kLeft, kRight, kZoomIn, kZoomOut };

constexpr int kPtzMaxSpeed = 63;

using PtzCommand = std::vector<uint8_t>;

PtzCommand PtzMove(PtzType type, PtzButton button, int speed);  // speed 0..63
// What the button's timer sends when it runs out (zoom stop for the zoom buttons of type 1).
PtzCommand PtzStop(PtzType type, PtzButton button);
PtzCommand PtzCentre(PtzType type);

}  // namespace orbelle
