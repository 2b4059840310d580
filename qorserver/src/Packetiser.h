// Media packets of one camera channel. This first form sends every video frame as one
// whole-frame packet (types 2/4/6/8); frames are sized from the bitrate and capped so a packet
// never exceeds 1056 bytes, the FEC symbol size.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "qorserver/Simulator.h"

namespace qorsim {

inline constexpr int kMaxPacketSize = 1056;
inline constexpr int kHeaderSize = 12;

// Time word: ms 0-9, latency class 10-12, resolution class 13-15, seconds 16-21, codec 22-23,
// minutes 24-29, audio flag 31.
uint32_t MakeTimeWord(int minutes, int seconds, int ms, int codec, int resolution, bool audio);
// Date word: hour 0-5, day 6-11, month - 1 12-15, year - 1900 from 16.
uint32_t MakeDateWord(int yearSince1900, int monthZeroBased, int day, int hour);
// Both words from a wall-clock instant in local time.
void WallClockWords(std::chrono::system_clock::time_point when, int codec, int resolution, bool audio,
                    uint32_t* timeWord, uint32_t* dateWord);

// Writes the 12-byte header into packet (which must hold totalLength bytes).
void WriteHeader(uint8_t* packet, int type, uint16_t seq, uint32_t timeWord, uint32_t dateWord,
                 int totalLength);

class VideoPacketiser {
 public:
  VideoPacketiser(const ChannelConfig& channel, MarkerMode marker);

  // The packets of the next frame, stamped with when. Advances the frame and sequence counters.
  std::vector<std::vector<uint8_t>> NextFrame(std::chrono::system_clock::time_point when);

  // Payload bytes of frame n (before the cap); key frames are twice the size of the others.
  int FrameBytes(bool keyFrame) const;
  uint32_t FramesMade() const { return frame_; }
  uint16_t NextSequence() const { return seq_; }

 private:
  ChannelConfig channel_;
  MarkerMode marker_;
  uint32_t frame_ = 0;
  uint16_t seq_ = 0;
};

// Audio of one channel: multi-unit packets (type 72), each unit one frame with its own time
// word; audio sequence numbers count separately from video. G.711 A-law, a 1 kHz tone.
class AudioPacketiser {
 public:
  explicit AudioPacketiser(const ChannelConfig& channel);
  std::vector<uint8_t> NextPacket(std::chrono::system_clock::time_point when);
  int PacketIntervalMs() const { return channel_.audioFrameMs * channel_.audioUnitsPerPacket; }
  uint16_t NextSequence() const { return seq_; }

 private:
  ChannelConfig channel_;
  uint16_t seq_ = 0;
  uint64_t sample_ = 0;
};

inline constexpr int kAudioPacketType = 72;

// G.711 A-law code of a 16-bit linear sample.
uint8_t LinearToALaw(int16_t sample);

// The generator's payload: bytes 0-3 the frame number (LE), then (frame + i) & 0xFF.
void FillPayload(uint8_t* out, int length, uint32_t frame);

}  // namespace qorsim
