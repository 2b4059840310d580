// Media packets of one camera channel. A video frame that fits one packet of at most 1056 bytes
// (the FEC symbol size) goes as one whole-frame packet (types 2/4/6/8); a larger one is cut into
// pieces (type 56) of 1042 payload bytes, optionally followed by an XOR parity piece (type 60).
// Every ten video packets may be followed by Reed-Solomon parity packets (type 62). Audio frames
// travel in multi-unit packets (type 72) with sequence numbers of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "qorserver/Simulator.h"

namespace qorsim {

using Packet = std::vector<uint8_t>;

inline constexpr int kMaxPacketSize = 1056;
inline constexpr int kMaxAudioPacketSize = 2048;
inline constexpr int kHeaderSize = 12;
inline constexpr int kPieceHeaderSize = 14;
inline constexpr int kPiecePayload = kMaxPacketSize - kPieceHeaderSize;  // 1042
inline constexpr int kPiecePacketType = 56;
inline constexpr int kXorParityPacketType = 60;
inline constexpr int kAudioPacketType = 72;
inline constexpr int kAudioUnitHeaderSize = 6;
// The piece count travels in one byte, so larger frames go without XOR parity.
inline constexpr int kMaxXorPieces = 255;

// Time word: ms 0-9, latency class 10-12, resolution class 13-15, seconds 16-21, codec 22-23,
// minutes 24-29, audio flag 31.
uint32_t MakeTimeWord(int minutes, int seconds, int ms, int codec, int resolution, bool audio,
                      int latencyClass = 0);
// Date word: hour 0-5, day 6-11, month - 1 12-15, year - 1900 from 16.
uint32_t MakeDateWord(int yearSince1900, int monthZeroBased, int day, int hour);
// Both words from a wall-clock instant in local time.
void WallClockWords(std::chrono::system_clock::time_point when, int codec, int resolution, bool audio,
                    uint32_t* timeWord, uint32_t* dateWord, int latencyClass = 0);

// Writes the 12-byte header into packet (which must hold totalLength bytes).
void WriteHeader(uint8_t* packet, int type, uint16_t seq, uint32_t timeWord, uint32_t dateWord,
                 int totalLength);

// A receiver that finds the end of a packet on the TCP media link only by searching for the
// marker misses packets under 17 bytes. Channels with padShortPackets (off by default) append zero
// bytes to a frame whose single packet or last piece would be shorter (trailing zero bytes after
// the last NAL unit are part of the Annex B syntax).
inline constexpr int kMinPacketSize = 17;
size_t FrameLengthForMinimumPacket(size_t length);

struct VideoPackets {
  std::vector<Packet> frame;   // the frame's packet or pieces, then its XOR parity piece
  std::vector<Packet> parity;  // RS parity of every group of ten completed on the way
};

class VideoPacketiser {
 public:
  VideoPacketiser(const ChannelConfig& channel, MarkerMode marker);

  // Cuts one frame into packets stamped with the given words, in sending order. Advances the
  // frame and sequence counters.
  VideoPackets Packetise(const uint8_t* data, size_t length, bool keyFrame, uint32_t timeWord,
                         uint32_t dateWord);

  uint32_t FramesMade() const { return frames_; }
  uint16_t NextSequence() const { return seq_; }

 private:
  // Takes a video sequence number for packet, and queues RS parity when its group completes.
  void Emit(Packet packet, std::vector<Packet>* frameOut, std::vector<Packet>* parityOut);

  int videoType_;
  bool xorParity_;
  int rsParity_;
  MarkerMode marker_;
  uint32_t frames_ = 0;
  uint16_t seq_ = 0;
  // Video packets of the current RS group (sequence / 10), in sequence order.
  std::vector<Packet> group_;
};

// Gathers audio frames into multi-unit packets, each unit with its own time word.
class AudioPacketiser {
 public:
  explicit AudioPacketiser(int unitsPerPacket);
  // Adds one frame. Returns true and fills *out when a packet is complete: unitsPerPacket frames
  // gathered, or the next frame would not fit the packet size (then the packet goes out first
  // and this frame starts the next one). *sequence (optional) is the sequence number of the packet
  // that carries this frame.
  bool Add(const uint8_t* frame, size_t length, uint32_t timeWord, uint32_t dateWord, Packet* out,
           uint16_t* sequence = nullptr);
  uint16_t NextSequence() const { return seq_; }

 private:
  Packet Close();

  int unitsPerPacket_;
  uint16_t seq_ = 0;
  int units_ = 0;
  uint32_t firstTime_ = 0, date_ = 0;
  Packet body_;  // the units gathered so far
};

// Synthetic frames (packet-level tests): payload bytes from the bitrate, key frames twice the
// size of the others; with onePacketFrames capped at one whole-frame packet. Bytes 0-3 carry the
// frame number (LE), then (frame + i) & 0xFF.
int SyntheticFrameBytes(const ChannelConfig& channel, bool keyFrame);
void FillPayload(uint8_t* out, int length, uint32_t frame);

}  // namespace qorsim
