// The receiver's RS-FEC stage: stores the packets of groups of ten (sequence / 10) with their
// parity packets, and once ten packets of a group are in, rebuilds its lost data packets
// and hands them back to be parsed like received ones.
#pragma once

#include <cstdint>
#include <vector>

#include "GfRegion.h"
#include "RsErasure.h"

// Where rebuilt packets go (the receiver: a pool buffer put into its input queue).
class FecSink {
 public:
  virtual ~FecSink() = default;
  // False when the packet could not be taken (no buffer, queue full). Called from inside
  // Feed: queue the packet, never feed the stage again from here.
  virtual bool FeedRecovered(const uint8_t* packet, int length) = 0;
};

class RsFecStage {
 public:
  static constexpr int kGroupSlots = 50;
  static constexpr int kMaxStored = 15;  // ten data packets and five parity packets
  static constexpr int kMaxMissing = 5;

  // sink may be null (rebuilt packets are then dropped). kernel: region arithmetic to use.
  explicit RsFecStage(FecSink* sink, gf256::Kernel kernel = gf256::BestKernel());
  RsFecStage(const RsFecStage&) = delete;
  RsFecStage& operator=(const RsFecStage&) = delete;

  void SetSink(FecSink* sink) { sink_ = sink; }

  // index: 0..9 data, 10..14 parity. Returns 0, or kIntakeQueueFull (group full, or a rebuilt
  // packet with a bad length), kIntakeDuplicate (index already in, or the group cannot be
  // decoded), kIntakeBadParameter (index out of range, packet larger than a symbol).
  int Feed(int group, int index, const uint8_t* packet, int length);
  // A video packet, by its 16-bit sequence number: group sequence / 10, index sequence % 10.
  int FeedDataPacket(uint32_t sequence, const uint8_t* packet, int length);

  // Frees every slot.
  void Reset();

  // Observers for tests and diagnostics: the slot holding group (-1 none) and its count.
  int SlotOf(int group) const;
  int StoredCount(int group) const;

 private:
  struct GroupSlot {
    int group = -1;
    int count = 0;
    int positionIndex[kMaxStored];  // index stored at each position; parity q as q + 10
    int bufferOf[kMaxStored];       // symbol buffer behind each position (exchanged on decode)
    int8_t received[kMaxStored];    // per index 0..14: -1 not received, 0 received
    int missing[kMaxMissing];       // data indices not received when decoding, -1 none
  };

  void ClearSlot(GroupSlot& slot);
  int FindOrTakeSlot(int group);
  uint8_t* Buffer(int slot, int buffer);
  int Decode(int slotNumber);

  FecSink* sink_;
  gf256::Kernel kernel_;
  int nextSlot_ = 0;
  GroupSlot slots_[kGroupSlots];
  std::vector<uint8_t> storage_;  // kGroupSlots x kMaxStored symbols
  std::vector<uint8_t> work_;     // kMaxStored symbols
};
