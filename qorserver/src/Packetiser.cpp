/*
 * Cuts encoded video frames and audio units into numbered packets. Packetise builds a frame's
 * packets, whole or in pieces, and hands each to Emit, which stamps the sequence number and
 * gathers groups for Reed-Solomon parity. Data and XOR parity go to one list, Reed-Solomon packets
 * to another. AudioPacketiser collects units until a packet is full and keeps its own numbering.
 * Both carry state from call to call, so frames must come in sending order.
 */
#include "Packetiser.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Fec.h"

namespace qorsim {

// Packs the fields from bit 0 up: ms 10 bits, latency class 3, resolution 3, seconds 6, codec 2,
// minutes 6, and audio in bit 31. Values too large for their field are cut, not refused. Minute 5,
// second 7, 250 ms and zeros elsewhere give 0x050700FA.
uint32_t MakeTimeWord(int minutes, int seconds, int ms, int codec, int resolution, bool audio,
                      int latencyClass) {
  return (static_cast<uint32_t>(ms) & 0x3FF) | (static_cast<uint32_t>(latencyClass) & 0x7) << 10 |
         (static_cast<uint32_t>(resolution) & 0x7) << 13 | (static_cast<uint32_t>(seconds) & 0x3F) << 16 |
         (static_cast<uint32_t>(codec) & 0x3) << 22 | (static_cast<uint32_t>(minutes) & 0x3F) << 24 |
         (audio ? 0x80000000u : 0u);
}

// Hour in bits 0-5, day from 6, month from 12, year from 16. 15 June 2024, 10 h, is (124, 5, 15,
// 10) and gives 0x7C53CA.
uint32_t MakeDateWord(int yearSince1900, int monthZeroBased, int day, int hour) {
  return (static_cast<uint32_t>(hour) & 0x3F) | (static_cast<uint32_t>(day) & 0x3F) << 6 |
         (static_cast<uint32_t>(monthZeroBased) & 0xF) << 12 | static_cast<uint32_t>(yearSince1900) << 16;
}

void WallClockWords(std::chrono::system_clock::time_point when, int codec, int resolution, bool audio,
                    uint32_t* timeWord, uint32_t* dateWord, int latencyClass) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  // Both words come from this one local-time split, so they cannot disagree at a minute or hour
  // change.
  struct tm local {};
  localtime_r(&secs, &local);
  *timeWord = MakeTimeWord(local.tm_min, local.tm_sec, static_cast<int>(ms % 1000), codec, resolution, audio,
                           latencyClass);
  *dateWord = MakeDateWord(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour);
}

// Writes 12 bytes. The sequence, time and length are little-endian, but the date is split:
// 0x7C53CA puts 0x7C at offset 0, 0x53 at 10 and 0xCA at 11. Date bits above 23 are dropped.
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

// The first four bytes carry the frame number, low byte first, and the rest count upwards modulo
// 256. Frame 300 starts 2C 01 00 00 30 31.
void FillPayload(uint8_t* out, int length, uint32_t frame) {
  for (int i = 0; i < length; ++i) {
    out[i] = i < 4 ? static_cast<uint8_t>(frame >> (8 * i))
                   : static_cast<uint8_t>(frame + static_cast<uint32_t>(i));
  }
}

size_t FrameLengthForMinimumPacket(size_t length) {
  if (length <= static_cast<size_t>(kMaxPacketSize - kHeaderSize)) {
    return std::max(length, static_cast<size_t>(kMinPacketSize - kHeaderSize));
  }
  const size_t last = length % kPiecePayload;
  const size_t minimum = kMinPacketSize - kPieceHeaderSize;
  // Lengthens the frame just enough for its last piece to reach the minimum packet size. A
  // remainder of 0 means the last piece is full and needs nothing.
  return last != 0 && last < minimum ? length + (minimum - last) : length;
}

int SyntheticFrameBytes(const ChannelConfig& channel, bool keyFrame) {
  // Needs a non-zero fps. 4000 kbit/s at 25 fps gives 20000 bytes, and a key frame gets twice
  // that.
  const int64_t perFrame = static_cast<int64_t>(channel.bitrateKbps) * 1000 / 8 / channel.fps;
  int64_t bytes = keyFrame ? perFrame * 2 : perFrame;
  if (channel.onePacketFrames && bytes > kMaxPacketSize - kHeaderSize) bytes = kMaxPacketSize - kHeaderSize;
  // The shift binds tighter than the comparison, so the upper limit is 1048576 bytes; the lower
  // one is 8.
  return static_cast<int>(bytes < 8 ? 8 : (bytes > 1 << 20 ? 1 << 20 : bytes));
}

VideoPacketiser::VideoPacketiser(const ChannelConfig& channel, MarkerMode marker)
    : videoType_(channel.videoType),
      xorParity_(channel.xorParity),
      rsParity_(channel.rsParity),
      marker_(marker) {}

// The only place that gives out video sequence numbers. XOR parity packets pass through here too,
// so they use numbers and count as members of a Reed-Solomon group, while the Reed-Solomon packets
// take no number.
void VideoPacketiser::Emit(Packet packet, std::vector<Packet>* frameOut, std::vector<Packet>* parityOut) {
  const uint16_t seq = seq_++;
  packet[2] = static_cast<uint8_t>(seq);
  packet[3] = static_cast<uint8_t>(seq >> 8);
  if (rsParity_ > 0) {
    // A group starts at a multiple of ten; the short group before the 16-bit wrap (65530-65535)
    // never completes and goes without parity.
    if (seq % kFecGroupSize == 0) group_.clear();
    // A packet joins only when all earlier ones of its group are there. The copy must be made
    // after the number is stamped and before the packet is moved away, as the parity covers the
    // header too.
    if (group_.size() == static_cast<size_t>(seq % kFecGroupSize)) group_.push_back(packet);
  }
  frameOut->push_back(std::move(packet));
  if (rsParity_ > 0 && seq % kFecGroupSize == kFecGroupSize - 1 && group_.size() == kFecGroupSize) {
    // Packet 29 completes the group 20-29, so first is 20. With rsParity_ at 2 the loop makes the
    // parity packets 10 and 11.
    const uint16_t first = static_cast<uint16_t>(seq - (kFecGroupSize - 1));
    for (int q = kFecGroupSize; q < kFecGroupSize + rsParity_; ++q) {
      parityOut->push_back(RsParityPacket(group_, first, q));
    }
    group_.clear();
  }
}

VideoPackets VideoPacketiser::Packetise(const uint8_t* data, size_t length, bool keyFrame, uint32_t timeWord,
                                        uint32_t dateWord) {
  const uint32_t frame = frames_++;
  bool markerBit = false;
  switch (marker_) {
    case MarkerMode::kKeyFrames:
      markerBit = keyFrame;
      break;
    case MarkerMode::kFirstOnly:
      markerBit = frame == 0;
      break;
    case MarkerMode::kEveryFrame:
      markerBit = true;
      break;
  }
  const int marker = markerBit ? 1 : 0;
  VideoPackets out;

  if (length <= static_cast<size_t>(kMaxPacketSize - kHeaderSize)) {
    // A whole frame is complete on arrival, so it never gets XOR parity.
    Packet packet(kHeaderSize + length);
    // The marker goes into bit 0 of the type byte. The sequence is 0 for now, since Emit
    // overwrites it.
    WriteHeader(packet.data(), videoType_ | marker, 0, timeWord, dateWord, static_cast<int>(packet.size()));
    std::copy_n(data, length, packet.begin() + kHeaderSize);
    Emit(std::move(packet), &out.frame, &out.parity);
    return out;
  }

  const size_t pieces = (length + kPiecePayload - 1) / kPiecePayload;
  const bool withParity = xorParity_ && pieces <= static_cast<size_t>(kMaxXorPieces);
  std::vector<uint8_t> parity(withParity ? static_cast<size_t>(kPiecePayload) : 0, 0);
  size_t lastLength = 0;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t at = i * kPiecePayload;
    const size_t n = std::min<size_t>(kPiecePayload, length - at);
    Packet packet(kPieceHeaderSize + n);
    WriteHeader(packet.data(), kPiecePacketType | marker, 0, timeWord, dateWord,
                static_cast<int>(packet.size()));
    packet[12] = 0;
    packet[13] = i == 0 ? 1 : (i == pieces - 1 ? 2 : 0);
    std::copy_n(data + at, n, packet.begin() + kPieceHeaderSize);
    // A short last piece leaves the remaining parity bytes untouched, as if it were padded with
    // zeros.
    for (size_t b = 0; b < n && withParity; ++b) parity[b] ^= data[at + b];
    lastLength = n;
    Emit(std::move(packet), &out.frame, &out.parity);
  }
  if (withParity) {
    Packet packet(kPieceHeaderSize + kPiecePayload);
    WriteHeader(packet.data(), kXorParityPacketType | marker, 0, timeWord, dateWord,
                static_cast<int>(packet.size()));
    // How many bytes the last piece falls short of a full one, so that a receiver rebuilding it
    // from the parity can cut off the padding.
    const int shortening = kPiecePayload - static_cast<int>(lastLength);
    // Replaces the low date byte that WriteHeader put at this offset.
    packet[11] = static_cast<uint8_t>(pieces);
    packet[12] = static_cast<uint8_t>(shortening);
    packet[13] = static_cast<uint8_t>(shortening >> 8);
    std::copy(parity.begin(), parity.end(), packet.begin() + kPieceHeaderSize);
    Emit(std::move(packet), &out.frame, &out.parity);
  }
  return out;
}

AudioPacketiser::AudioPacketiser(int unitsPerPacket) : unitsPerPacket_(unitsPerPacket) {}

// Turns the collected units into one packet, with the time and date of its first unit in the
// header. The 13 bytes are the common header and the unit count. Clearing the body and the count
// lets the next unit start a new packet.
Packet AudioPacketiser::Close() {
  Packet packet(13 + body_.size());
  WriteHeader(packet.data(), kAudioPacketType, seq_++, firstTime_, date_, static_cast<int>(packet.size()));
  packet[12] = static_cast<uint8_t>(units_);
  std::copy(body_.begin(), body_.end(), packet.begin() + 13);
  body_.clear();
  units_ = 0;
  return packet;
}

// Returns true when *out was filled, which happens at most once per call. A unit that would
// overflow the packet closes the old one first and then starts the next.
bool AudioPacketiser::Add(const uint8_t* frame, size_t length, uint32_t timeWord, uint32_t dateWord,
                          Packet* out, uint16_t* sequence) {
  bool closed = false;
  const size_t unit = kAudioUnitHeaderSize + length;
  if (units_ > 0 && 13 + body_.size() + unit > static_cast<size_t>(kMaxAudioPacketSize)) {
    *out = Close();
    closed = true;
  }
  if (units_ == 0) {
    firstTime_ = timeWord;
    date_ = dateWord;
  }
  const uint8_t head[kAudioUnitHeaderSize] = {
      static_cast<uint8_t>(timeWord),       static_cast<uint8_t>(timeWord >> 8),
      static_cast<uint8_t>(timeWord >> 16), static_cast<uint8_t>(timeWord >> 24),
      static_cast<uint8_t>(length),         static_cast<uint8_t>(length >> 8)};
  body_.insert(body_.end(), head, head + kAudioUnitHeaderSize);
  body_.insert(body_.end(), frame, frame + length);
  ++units_;
  // Read between the two possible closes, so it is the number of the packet that will hold this
  // unit.
  if (sequence != nullptr) *sequence = seq_;
  // If the overflow already filled *out, a second close would overwrite that packet, so the new
  // one waits for a later call.
  if (!closed && units_ >= unitsPerPacket_) {
    *out = Close();
    closed = true;
  }
  return closed;
}

}  // namespace qorsim
