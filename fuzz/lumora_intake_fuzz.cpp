// Packet intake under arbitrary packet sequences: the parser, frame nodes keyed by time word
// (as the receiver keeps them) and the RS-FEC stage, whose rebuilt packets are parsed again; a
// piece rebuilt from XOR parity goes to the stage as a packet, as the receiver sends it.
// Input: one byte choosing the region kernel, then packets as (16-bit length, bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "receiver/FrameNode.h"
#include "receiver/GfRegion.h"
#include "receiver/PacketParser.h"
#include "receiver/RsFecStage.h"

namespace {

constexpr size_t kMaxRebuilt = 256;  // rebuilt packets can feed further decodes; keep runs short

class QueueSink : public FecSink {
 public:
  bool FeedRecovered(const uint8_t* packet, int length) override {
    if (length <= 0 || length > kRsSymbolSize) __builtin_trap();  // the stage checks the length
    if (queued >= kMaxRebuilt) return false;
    ++queued;
    pending.emplace_back(packet, packet + length);
    return true;
  }
  std::deque<std::vector<uint8_t>> pending;
  size_t queued = 0;
};

struct Intake {
  explicit Intake(gf256::Kernel kernel) : fec(&sink, kernel) {}

  void Packet(const uint8_t* bytes, size_t length) {
    // Exactly sized, kept while frame nodes may point into it.
    buffers.emplace_back(new uint8_t[length ? length : 1]);
    uint8_t* packet = buffers.back().get();
    if (length) std::memcpy(packet, bytes, length);
    units.clear();
    if (ParsePacket(packet, static_cast<int>(length), &units, &fec) != 0) return;
    for (const MediaUnit& u : units) {
      if (u.length < 0 || u.payload < packet || u.payload + u.length > packet + length) __builtin_trap();
      auto it = frames.find(u.timeWord);
      if (it == frames.end()) {
        it = frames.emplace(u.timeWord, std::make_unique<FrameNode>(u)).first;
      } else {
        it->second->Insert(u);
      }
      it->second->AttachSource(reinterpret_cast<MediaBuffer*>(packet));
      if (it->second->IsComplete()) {
        const FrameNode& node = *it->second;
        std::unique_ptr<uint8_t[]> frame(new uint8_t[static_cast<size_t>(node.TotalLength()) + 3]);
        node.CopyOut(frame.get());
        std::vector<uint8_t> rebuilt;
        if (node.RebuiltPiecePacket(&rebuilt)) {
          if (rebuilt.size() < 14 || (rebuilt[8] | rebuilt[9] << 8) != static_cast<int>(rebuilt.size()))
            __builtin_trap();  // a piece packet with its own length
          xorRebuilt.push_back(std::move(rebuilt));
        }
        frames.erase(it);
      }
    }
    FeedXorRebuilt();
  }

  // Fed to the stage once the packet's units are filed, as the receiver does.
  void FeedXorRebuilt() {
    for (const std::vector<uint8_t>& p : xorRebuilt)
      fec.FeedDataPacket(static_cast<uint32_t>(p[2] | p[3] << 8), p.data(), static_cast<int>(p.size()));
    xorRebuilt.clear();
  }

  QueueSink sink;
  RsFecStage fec;
  std::vector<std::vector<uint8_t>> xorRebuilt;
  std::vector<MediaUnit> units;
  std::map<uint32_t, std::unique_ptr<FrameNode>> frames;
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 18) return 0;
  static const gf256::Kernel kKernels[] = {gf256::Kernel::kTable, gf256::Kernel::kSsse3,
                                           gf256::Kernel::kAvx2};
  static Intake* intakes[3] = {new Intake(kKernels[0]), new Intake(kKernels[1]), new Intake(kKernels[2])};
  Intake& intake = *intakes[data[0] % 3];
  // One stage per kernel kept across inputs (its 800 KB are not rebuilt each run), reset here.
  intake.fec.Reset();
  intake.sink.pending.clear();
  intake.sink.queued = 0;
  intake.frames.clear();
  intake.buffers.clear();

  size_t at = 1;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    intake.Packet(data + at + 2, length);
    at += 2 + length;
    while (!intake.sink.pending.empty()) {
      std::vector<uint8_t> rebuilt = std::move(intake.sink.pending.front());
      intake.sink.pending.pop_front();
      intake.Packet(rebuilt.data(), rebuilt.size());
    }
  }
  return 0;
}
