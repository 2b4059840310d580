// Camera control command lines and reply parsing for client programs.
//
// Every Generate... member writes one command line into out and returns the
// line's sequence number (0..65535), which the reply will carry; it returns -1
// and leaves out untouched when an argument is out of range. out must hold
// TESSIK_LINE_SIZE bytes. The channel is the camera manager's channel word.
#pragma once

#include <cstdint>

inline constexpr int TESSIK_LINE_SIZE = 128;

// One parsed reply line.
struct _Return {
  int32_t seqNum;   // sequence number of the command answered
  int32_t retCode;  // reply-code index: 0 = "200 Command OK"
};

// Picture size code; passed to the camera unchanged as a number.
enum VideoSize {
  VIDEO_SIZE_QCIF = 0,
  VIDEO_SIZE_CIF = 1,
  VIDEO_SIZE_HALF_D1 = 2,
  VIDEO_SIZE_D1 = 3,
};

class TessikHelper {
 public:
  // Pan, tilt, zoom, focus and iris; speed 0..100.
  int GenerateGoUpCommand(int channel, int speed, char* out);
  int GenerateGoDownCommand(int channel, int speed, char* out);
  int GenerateGoLeftCommand(int channel, int speed, char* out);
  int GenerateGoRightCommand(int channel, int speed, char* out);
  int GenerateZoomWideCommand(int channel, int speed, char* out);
  int GenerateZoomTeleCommand(int channel, int speed, char* out);
  int GenerateFocusNearCommand(int channel, int speed, char* out);
  int GenerateFocusFarCommand(int channel, int speed, char* out);
  int GenerateIrisOpenCommand(int channel, int speed, char* out);
  int GenerateIrisCloseCommand(int channel, int speed, char* out);

  // Automatic modes, switched on or off.
  int GenerateAutoScanCommand(int channel, bool on, char* out);
  int GenerateCruiseCommand(int channel, bool on, char* out);
  int GenerateInfraredCommand(int channel, bool on, char* out);
  int GenerateRainStripCommand(int channel, bool on, char* out);

  // Goes to preset 1..8.
  int GeneratePresetCommand(int channel, int preset, char* out);
  // Switches alarm output 1..4.
  int GenerateWarningOutputCommand(int channel, int output, bool on, char* out);
  // a 3..15, b 0..7; the line carries size, b, a in that order.
  int GenerateSetVideoParamCommand(int channel, VideoSize size, int a, int b, char* out);
  int GenerateRebootCommand(int channel, char* out);

  // Reads the reply lines of text (a C string) into out, which is size bytes
  // long; returns the number of records stored. Non-reply lines are skipped
  // but each uses up one record's worth of attempts.
  int ParseReturnString(const char* text, _Return* out, int size);

 private:
  int GenerateMovementCommand(int channel, const char* word, int speed, char* out);
  int GenerateSwitchCommand(int channel, const char* word, bool on, char* out);
};
