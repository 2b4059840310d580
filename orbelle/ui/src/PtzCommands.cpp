/*
 * Builds the byte sequences that move, stop and centre a pan-tilt-zoom head in one of two
 * protocols. The functions hold no state: the PtzType picks the protocol, and the result is a
 * complete command. Commands differ in length, five, seven or nine bytes, and are empty for kNone,
 * so callers must go by size().
 */
#include "orbelle/ui/PtzCommands.h"

#include <algorithm>

namespace orbelle {

namespace {

PtzCommand FiveByte(uint8_t c) { return {0xE1, 0x1E, c, 0xF1, 0x1F}; }

uint8_t FiveByteCode(PtzButton button) {
  switch (button) {
    case PtzButton::kUp: return 2;
    case PtzButton::kDown: return 1;
    case PtzButton::kLeft: return 4;
    case PtzButton::kRight: return 3;
    case PtzButton::kZoomIn: return 6;
    case PtzButton::kZoomOut: return 5;
  }
  return 0;
}

PtzCommand PelcoD(uint8_t command2, uint8_t panSpeed, uint8_t tiltSpeed) {
  PtzCommand bytes{0xFF, 0x01, 0x00, command2, panSpeed, tiltSpeed, 0};
  unsigned sum = 0;
  // The checksum covers bytes 1 to 5 without the leading 0xFF, modulo 256: up at speed 32 gives
  // 0x01 + 0x08 + 0x20 = 0x29.
  for (size_t i = 1; i <= 5; ++i) sum += bytes[i];
  bytes[6] = static_cast<uint8_t>(sum);
  return bytes;
}

PtzCommand PelcoDMove(PtzButton button, uint8_t speed) {
  switch (button) {
    case PtzButton::kUp: return PelcoD(0x08, 0, speed);
    case PtzButton::kDown: return PelcoD(0x10, 0, speed);
    case PtzButton::kLeft: return PelcoD(0x04, speed, 0);
    case PtzButton::kRight: return PelcoD(0x02, speed, 0);
    case PtzButton::kZoomIn: return PelcoD(0x40, 0, 0);
    case PtzButton::kZoomOut: return PelcoD(0x20, 0, 0);
  }
  return {};
}

bool IsZoom(PtzButton button) { return button == PtzButton::kZoomIn || button == PtzButton::kZoomOut; }

}  // namespace

PtzCommand PtzMove(PtzType type, PtzButton button, int speed) {
  const auto position = static_cast<uint8_t>(std::clamp(speed, 0, kPtzMaxSpeed));
  switch (type) {
    case PtzType::kFiveByte:
      // The speed step fills the top three bits and the button code the low ones: a position of 20
      // gives 20 / 8 * 32 = 64, plus 2 for up is 66. Positions above 63 would not fit the byte.
      return FiveByte(static_cast<uint8_t>(position / 8 * 32 + FiveByteCode(button)));
    case PtzType::kPelcoD:
      return PelcoDMove(button, position);
    case PtzType::kNone:
      break;
  }
  return {};
}

PtzCommand PtzStop(PtzType type, PtzButton button) {
  switch (type) {
    case PtzType::kFiveByte:
      // Zoom has a stop code of its own, so the button matters here, unlike for kPelcoD.
      return FiveByte(IsZoom(button) ? 0x07 : 0x00);
    case PtzType::kPelcoD:
      return PelcoD(0x00, 0, 0);
    case PtzType::kNone:
      break;
  }
  return {};
}

PtzCommand PtzCentre(PtzType type) {
  switch (type) {
    case PtzType::kFiveByte:
      return FiveByte(0x0B);
    case PtzType::kPelcoD:
      // This sequence is returned as it stands, without the frame and checksum of PelcoD().
      return {0x81, 0x01, 0x0A, 0x01, 0x00, 0x00, 0x03, 0x03, 0xFF};
    case PtzType::kNone:
      break;
  }
  return {};
}

}  // namespace orbelle
