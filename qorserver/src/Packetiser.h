// Media packets of one camera channel. A video frame that fits one packet of at most 1056 bytes
// (the FEC symbol size) goes as one whole-frame packet (types 2/4/6/8); a larger one is cut into
// pieces (type 56) of 1042 payload bytes, optionally followed by an XOR parity piece (type 60).
// Every ten video packets may be followed by Reed-Solomon parity packets (type 62).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "qorserver/Simulator.h"

namespace qorsim {

inline constexpr int kMaxPacketSize = 1056;
inline constexpr int kHeaderSize = 12;
inline constexpr int kPieceHeaderSize = 14;
inline constexpr int kPiecePayload = kMaxPacketSize - kPieceHeaderSize;  // 1042
inline constexpr int kPiecePacketType = 56;
inline constexpr int kXorParityPacketType = 60;
// The piece count travels in one byte, so larger frames go without XOR parity.
inline constexpr int kMaxXorPieces = 255;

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

  // The packets of the next frame, stamped with when, in sending order: the frame's packet or
  // pieces, its XOR parity piece, and the RS parity of every group of ten video packets completed
  // on the way. Advances the frame and sequence counters.
  std::vector<std::vector<uint8_t>> NextFrame(std::chrono::system_clock::time_point when);

  // Payload bytes of a frame from the bitrate; key frames are twice the size of the others.
  // With onePacketFrames the frame is capped at one whole-frame packet.
  int FrameBytes(bool keyFrame) const;
  uint32_t FramesMade() const { return frame_; }
  uint16_t NextSequence() const { return seq_; }

 private:
  ChannelConfig channel_;
  MarkerMode marker_;
  // Takes a video sequence number for packet, and queues RS parity when its group completes.
  void Emit(std::vector<uint8_t> packet, std::vector<std::vector<uint8_t>>* out);

  uint32_t frame_ = 0;
  uint16_t seq_ = 0;
  // Video packets of the current RS group (sequence / 10), in sequence order.
  std::vector<std::vector<uint8_t>> group_;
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
