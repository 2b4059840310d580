// A camera stream as a server with both parities sends it, and what a receiver can make of it
// when some packets are lost. Video frames go as one whole-frame packet when they fit, else as
// pieces of 1042 bytes followed by an XOR parity piece; after every ten video packets come the
// Reed-Solomon parity packets of their group. Which packets can be rebuilt is worked out here on
// sets of packets alone (no bytes, no engine code), for the tests to hold the receiver to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "receiver_fixture.h"

namespace rxtest {

constexpr size_t kPiecePayload = 1042;
constexpr size_t kNone = static_cast<size_t>(-1);

struct CameraStream {
  struct Frame {
    uint32_t timeWord = 0;
    Bytes data;
    std::vector<size_t> pieces;  // packets carrying the frame's bytes (one for a whole frame)
    size_t xorParity = kNone;    // its XOR parity piece, if any
  };
  struct Packet {
    Bytes bytes;
    int frame = -1;  // video: the frame it belongs to; -1 for RS parity
    int group = -1;  // the RS group (video sequence / 10)
  };
  std::vector<Packet> packets;  // in sending order
  std::vector<Frame> frames;
  // Per RS group: its ten video packets, then its parity packets.
  std::vector<std::vector<size_t>> groups;
};

// Frames of the given sizes, 40 ms apart from firstTime, video sequence numbers from 0, and
// rsParity parity packets (indices 10, 11, ...) after every full group of ten.
inline CameraStream MakeCameraStream(const std::vector<size_t>& frameSizes, int rsParity,
                                     uint32_t firstTime) {
  constexpr uint32_t kDate = 0x7B0C0A;
  CameraStream s;
  std::vector<Bytes> groupPackets;
  uint32_t sequence = 0;
  auto send = [&](Bytes packet, int frame) {
    const int group = static_cast<int>(sequence / 10);
    s.packets.push_back({packet, frame, group});
    if (static_cast<size_t>(group) == s.groups.size()) s.groups.emplace_back();
    s.groups[static_cast<size_t>(group)].push_back(s.packets.size() - 1);
    groupPackets.push_back(std::move(packet));
    if (++sequence % 10 != 0) return s.packets.size() - 1;
    const size_t last = s.packets.size() - 1;
    for (int q = 10; q < 10 + rsParity; ++q) {
      s.packets.push_back({RsParity(sequence - 10, q, groupPackets), -1, group});
      s.groups[static_cast<size_t>(group)].push_back(s.packets.size() - 1);
    }
    groupPackets.clear();
    return last;
  };
  for (size_t f = 0; f < frameSizes.size(); ++f) {
    CameraStream::Frame frame;
    frame.timeWord = TwPlus(firstTime, static_cast<int32_t>(40 * f));
    frame.data = Payload(frameSizes[f], static_cast<uint8_t>(f * 37));
    const int index = static_cast<int>(f);
    if (frame.data.size() <= kSymbol - 12) {
      frame.pieces.push_back(send(WholeFrame(sequence, frame.timeWord, frame.data, false, kDate), index));
    } else {
      std::vector<Bytes> pieces;
      for (size_t at = 0; at < frame.data.size(); at += kPiecePayload)
        pieces.emplace_back(
            frame.data.begin() + static_cast<long>(at),
            frame.data.begin() + static_cast<long>(std::min(frame.data.size(), at + kPiecePayload)));
      for (size_t p = 0; p < pieces.size(); ++p) {
        const int flags = p == 0 ? 1 : (p + 1 == pieces.size() ? 2 : 0);
        frame.pieces.push_back(send(
            Piece(sequence, frame.timeWord, flags, pieces[p].data(), pieces[p].size(), false, kDate), index));
      }
      frame.xorParity = send(XorParity(sequence, frame.timeWord, pieces), index);
    }
    s.frames.push_back(std::move(frame));
  }
  return s;
}

// The packets a receiver ends up with when it repairs until nothing more can be rebuilt: a
// frame's one missing piece comes back when its XOR parity piece is there; a group's missing video
// packets come back when ten of its packets (video or parity) are there. With xorFeedsRs clear,
// pieces rebuilt from XOR parity do not count towards their group's ten.
inline std::vector<bool> KnownAfterRepair(const CameraStream& s, const std::vector<bool>& lost,
                                          bool xorFeedsRs = true) {
  std::vector<bool> known(lost.size()), forRs(lost.size());
  for (size_t i = 0; i < lost.size(); ++i) known[i] = forRs[i] = !lost[i];
  for (bool more = true; more;) {
    more = false;
    for (const CameraStream::Frame& f : s.frames) {
      if (f.xorParity == kNone || !known[f.xorParity]) continue;
      const auto missing =
          std::count_if(f.pieces.begin(), f.pieces.end(), [&](size_t p) { return !known[p]; });
      if (missing != 1) continue;
      for (size_t p : f.pieces) {
        if (!known[p] && xorFeedsRs) forRs[p] = true;
        known[p] = true;
      }
      more = true;
    }
    for (const std::vector<size_t>& g : s.groups) {
      if (g.size() <= 10) continue;  // a group without parity
      const auto have = std::count_if(g.begin(), g.end(), [&](size_t p) { return forRs[p]; });
      const auto videoHave = std::count_if(g.begin(), g.begin() + 10, [&](size_t p) { return forRs[p]; });
      if (have < 10 || videoHave == 10) continue;
      for (size_t i = 0; i < 10; ++i) {
        known[g[i]] = true;
        forRs[g[i]] = true;
      }
      more = true;
    }
  }
  return known;
}

inline bool FrameComplete(const CameraStream::Frame& f, const std::vector<bool>& known) {
  return std::all_of(f.pieces.begin(), f.pieces.end(), [&](size_t p) { return known[p]; });
}

// Losses like those of a server on a lossy path: pieceLossPercent of the frames lose one of their
// pieces (never the XOR parity piece), and every RS group loses groupLosses of its packets (video
// or parity, drawn with repeats). The last `spared` packets lose nothing, so the stream ends on
// frames that arrive.
inline std::vector<bool> CameraLosses(const CameraStream& s, uint32_t seed, int pieceLossPercent,
                                      int groupLosses, size_t spared) {
  std::mt19937 random(seed);
  std::vector<bool> lost(s.packets.size(), false);
  const size_t lastLossy = s.packets.size() > spared ? s.packets.size() - spared : 0;
  auto lose = [&](size_t p) {
    if (p < lastLossy) lost[p] = true;
  };
  for (const CameraStream::Frame& f : s.frames) {
    const bool losesPiece = random() % 100 < static_cast<uint32_t>(pieceLossPercent);
    if (losesPiece && f.pieces.size() > 1) lose(f.pieces[random() % f.pieces.size()]);
  }
  for (const std::vector<size_t>& g : s.groups)
    for (int i = 0; i < groupLosses; ++i) lose(g[random() % g.size()]);
  return lost;
}

}  // namespace rxtest
