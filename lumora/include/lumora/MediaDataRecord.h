// What the player hands its client with MP_EVENT_DATA: a frame, a picture, a PCM block or serial
// data. Passed by pointer, valid only during the callback.
#pragma once

#include <cstdint>

enum MediaDataKind : uint32_t {
  kDataVideoFrame = 0,  // compressed; extra = marker flag
  kDataAudioFrame = 2,  // compressed; extra = audio codec (time-word bits 22-23)
  kDataPicture = 3,     // data points to a PictureDescription
  kDataPcm = 4,         // extra = sample rate / 1000 + channels * 256
  kDataSerial = 5,      // serial data from a camera
};

struct PictureDescription {
  int width = 0;
  int height = 0;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  const char* timeText = nullptr;  // null when the frame has no date
};

struct MediaDataRecord {
  uint32_t kind = 0;
  const void* data = nullptr;
  uint32_t length = 0;
  uint32_t extra = 0;
  uint32_t timeWord = 0;  // without bit 31 (kinds 0 and 2)
  uint32_t dateWord = 0;
  uint32_t sequence = 0;  // 16-bit value
};

// Internal events components raise through the player's event gate.
enum InternalEvent : int {
  kInternalFps = 0,        // data: float frames per second
  kInternalData = 2,       // data: MediaDataRecord
  kInternalQueueLow = 3,   // render list at 250 frames or fewer after a tick
  kInternalQueueHigh = 4,  // more than 24 video or at least 50 audio frames queued
  kInternalRecord = 5,     // data: an audio frame for recording
};
