#include "Packetiser.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Fec.h"

namespace qorsim {

uint32_t MakeTimeWord(int minutes, int seconds, int ms, int codec, int resolution, bool audio) {
  return (static_cast<uint32_t>(ms) & 0x3FF) | (static_cast<uint32_t>(resolution) & 0x7) << 13 |
         (static_cast<uint32_t>(seconds) & 0x3F) << 16 | (static_cast<uint32_t>(codec) & 0x3) << 22 |
         (static_cast<uint32_t>(minutes) & 0x3F) << 24 | (audio ? 0x80000000u : 0u);
}

uint32_t MakeDateWord(int yearSince1900, int monthZeroBased, int day, int hour) {
  return (static_cast<uint32_t>(hour) & 0x3F) | (static_cast<uint32_t>(day) & 0x3F) << 6 |
         (static_cast<uint32_t>(monthZeroBased) & 0xF) << 12 | static_cast<uint32_t>(yearSince1900) << 16;
}

void WallClockWords(std::chrono::system_clock::time_point when, int codec, int resolution, bool audio,
                    uint32_t* timeWord, uint32_t* dateWord) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&secs, &local);
  *timeWord = MakeTimeWord(local.tm_min, local.tm_sec, static_cast<int>(ms % 1000), codec, resolution, audio);
  *dateWord = MakeDateWord(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour);
}

void WriteHeader(uint8_t* p, int type, uint16_t seq, uint32_t timeWord, uint32_t dateWord, int totalLength) {
  p[0] = static_cast<uint8_t>(dateWord >> 16);
  p[1] = static_cast<uint8_t>(type);
  p[2] = static_cast<uint8_t>(seq);
  p[3] = static_cast<uint8_t>(seq >> 8);
  p[4] = static_cast<uint8_t>(timeWord);
  p[5] = static_cast<uint8_t>(timeWord >> 8);
  p[6] = static_cast<uint8_t>(timeWord >> 16);
  p[7] = static_cast<uint8_t>(timeWord >> 24);
  p[8] = static_cast<uint8_t>(totalLength);
  p[9] = static_cast<uint8_t>(totalLength >> 8);
  p[10] = static_cast<uint8_t>(dateWord >> 8);
  p[11] = static_cast<uint8_t>(dateWord);
}

void FillPayload(uint8_t* out, int length, uint32_t frame) {
  for (int i = 0; i < length; ++i) {
    out[i] = i < 4 ? static_cast<uint8_t>(frame >> (8 * i))
                   : static_cast<uint8_t>(frame + static_cast<uint32_t>(i));
  }
}

VideoPacketiser::VideoPacketiser(const ChannelConfig& channel, MarkerMode marker)
    : channel_(channel), marker_(marker) {}

int VideoPacketiser::FrameBytes(bool keyFrame) const {
  const int64_t perFrame = static_cast<int64_t>(channel_.bitrateKbps) * 1000 / 8 / channel_.fps;
  int64_t bytes = keyFrame ? perFrame * 2 : perFrame;
  if (channel_.onePacketFrames && bytes > kMaxPacketSize - kHeaderSize) bytes = kMaxPacketSize - kHeaderSize;
  return static_cast<int>(bytes < 8 ? 8 : (bytes > 1 << 20 ? 1 << 20 : bytes));
}

void VideoPacketiser::Emit(std::vector<uint8_t> packet, std::vector<std::vector<uint8_t>>* out) {
  const uint16_t seq = seq_++;
  packet[2] = static_cast<uint8_t>(seq);
  packet[3] = static_cast<uint8_t>(seq >> 8);
  if (channel_.rsParity > 0) {
    // A group starts at a multiple of ten; the short group before the 16-bit wrap (65530-65535)
    // never completes and goes without parity.
    if (seq % kFecGroupSize == 0) group_.clear();
    if (group_.size() == static_cast<size_t>(seq % kFecGroupSize)) group_.push_back(packet);
  }
  out->push_back(std::move(packet));
  if (channel_.rsParity > 0 && seq % kFecGroupSize == kFecGroupSize - 1 && group_.size() == kFecGroupSize) {
    const uint16_t first = static_cast<uint16_t>(seq - (kFecGroupSize - 1));
    for (int q = kFecGroupSize; q < kFecGroupSize + channel_.rsParity; ++q) {
      out->push_back(RsParityPacket(group_, first, q));
    }
    group_.clear();
  }
}

std::vector<std::vector<uint8_t>> VideoPacketiser::NextFrame(std::chrono::system_clock::time_point when) {
  const uint32_t frame = frame_++;
  const bool key = frame % static_cast<uint32_t>(channel_.keyFrameInterval) == 0;
  bool markerBit = false;
  switch (marker_) {
    case MarkerMode::kKeyFrames:
      markerBit = key;
      break;
    case MarkerMode::kFirstOnly:
      markerBit = frame == 0;
      break;
    case MarkerMode::kEveryFrame:
      markerBit = true;
      break;
  }
  const int marker = markerBit ? 1 : 0;
  const int length = FrameBytes(key);
  uint32_t timeWord = 0;
  uint32_t dateWord = 0;
  WallClockWords(when, static_cast<int>(channel_.codec), channel_.resolution, false, &timeWord, &dateWord);
  std::vector<std::vector<uint8_t>> out;

  if (length <= kMaxPacketSize - kHeaderSize) {
    // A whole frame is complete on arrival, so it never gets XOR parity.
    std::vector<uint8_t> packet(static_cast<size_t>(kHeaderSize + length));
    WriteHeader(packet.data(), channel_.videoType | marker, 0, timeWord, dateWord,
                static_cast<int>(packet.size()));
    FillPayload(packet.data() + kHeaderSize, length, frame);
    Emit(std::move(packet), &out);
    return out;
  }

  std::vector<uint8_t> payload(static_cast<size_t>(length));
  FillPayload(payload.data(), length, frame);
  const int pieces = (length + kPiecePayload - 1) / kPiecePayload;
  const bool withParity = channel_.xorParity && pieces <= kMaxXorPieces;
  std::vector<uint8_t> parity(withParity ? static_cast<size_t>(kPiecePayload) : 0, 0);
  int lastLength = 0;
  for (int i = 0; i < pieces; ++i) {
    const int at = i * kPiecePayload;
    const int n = std::min(kPiecePayload, length - at);
    std::vector<uint8_t> packet(static_cast<size_t>(kPieceHeaderSize + n));
    WriteHeader(packet.data(), kPiecePacketType | marker, 0, timeWord, dateWord,
                static_cast<int>(packet.size()));
    packet[12] = 0;
    packet[13] = i == 0 ? 1 : (i == pieces - 1 ? 2 : 0);
    std::copy_n(payload.begin() + at, n, packet.begin() + kPieceHeaderSize);
    for (int b = 0; b < n && withParity; ++b)
      parity[static_cast<size_t>(b)] ^= payload[static_cast<size_t>(at + b)];
    lastLength = n;
    Emit(std::move(packet), &out);
  }
  if (withParity) {
    std::vector<uint8_t> packet(static_cast<size_t>(kPieceHeaderSize + kPiecePayload));
    WriteHeader(packet.data(), kXorParityPacketType | marker, 0, timeWord, dateWord,
                static_cast<int>(packet.size()));
    const int shortening = kPiecePayload - lastLength;
    packet[11] = static_cast<uint8_t>(pieces);
    packet[12] = static_cast<uint8_t>(shortening);
    packet[13] = static_cast<uint8_t>(shortening >> 8);
    std::copy(parity.begin(), parity.end(), packet.begin() + kPieceHeaderSize);
    Emit(std::move(packet), &out);
  }
  return out;
}

uint8_t LinearToALaw(int16_t sample) {
  static const int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int pcm = sample >> 3;  // 13 significant bits
  int mask;
  if (pcm >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    pcm = -pcm - 1;
  }
  int seg = 0;
  while (seg < 8 && pcm > kSegmentEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  code |= seg < 2 ? (pcm >> 1) & 0x0F : (pcm >> seg) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

AudioPacketiser::AudioPacketiser(const ChannelConfig& channel) : channel_(channel) {}

std::vector<uint8_t> AudioPacketiser::NextPacket(std::chrono::system_clock::time_point when) {
  const int units = channel_.audioUnitsPerPacket;
  const int frameBytes = channel_.audioFrameMs * 8;  // 8000 samples/s, one byte each
  std::vector<uint8_t> packet(static_cast<size_t>(13 + units * (6 + frameBytes)));
  uint32_t timeWord = 0;
  uint32_t dateWord = 0;
  WallClockWords(when, static_cast<int>(AudioCodec::kG711A), 0, true, &timeWord, &dateWord);
  WriteHeader(packet.data(), kAudioPacketType, seq_++, timeWord, dateWord, static_cast<int>(packet.size()));
  packet[12] = static_cast<uint8_t>(units);
  size_t at = 13;
  for (int u = 0; u < units; ++u) {
    uint32_t unitTime = 0;
    WallClockWords(when + std::chrono::milliseconds(u * channel_.audioFrameMs),
                   static_cast<int>(AudioCodec::kG711A), 0, true, &unitTime, &dateWord);
    packet[at + 0] = static_cast<uint8_t>(unitTime);
    packet[at + 1] = static_cast<uint8_t>(unitTime >> 8);
    packet[at + 2] = static_cast<uint8_t>(unitTime >> 16);
    packet[at + 3] = static_cast<uint8_t>(unitTime >> 24);
    packet[at + 4] = static_cast<uint8_t>(frameBytes);
    packet[at + 5] = static_cast<uint8_t>(frameBytes >> 8);
    at += 6;
    for (int i = 0; i < frameBytes; ++i, ++sample_) {
      const double phase = 2.0 * M_PI * 1000.0 * static_cast<double>(sample_ % 8000) / 8000.0;
      packet[at++] = LinearToALaw(static_cast<int16_t>(8000.0 * std::sin(phase)));
    }
  }
  return packet;
}

}  // namespace qorsim
