/*
 * Collects packets by group in a ring of slots and rebuilds lost data packets when a group's tenth
 * packet arrives. Feed copies each packet into the next free position of its slot, padded to a
 * full symbol. Decode then moves data packets to the rows of their own index, inverts the matrix
 * these rows form and writes the missing symbols to work_, from where they go to the sink. No lock
 * is taken here, so calls must not overlap.
 */
#include "RsFecStage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "GaloisField.h"
#include "IntakeCodes.h"
#include "log/PlayerLog.h"

RsFecStage::RsFecStage(FecSink* sink, gf256::Kernel kernel)
    : sink_(sink),
      kernel_(kernel),
      storage_(static_cast<size_t>(kGroupSlots) * kMaxStored * kRsSymbolSize),
      work_(static_cast<size_t>(kMaxStored) * kRsSymbolSize) {
  gf256::Field();  // built here, before any receive loop runs
  Reset();
}

void RsFecStage::ClearSlot(GroupSlot& slot) {
  slot.group = -1;
  slot.count = 0;
  for (int i = 0; i < kMaxStored; ++i) {
    slot.positionIndex[i] = -1;
    // Decode only swaps these entries, so no two positions ever share a buffer.
    slot.bufferOf[i] = i;
    slot.received[i] = -1;
  }
  for (int& m : slot.missing) m = -1;
}

void RsFecStage::Reset() {
  for (GroupSlot& slot : slots_) ClearSlot(slot);
  nextSlot_ = 0;
}

int RsFecStage::SlotOf(int group) const {
  // Free slots carry group -1, so a search for -1 has to fail rather than find one of them.
  for (int s = 0; s < kGroupSlots; ++s)
    if (slots_[s].group == group && group != -1) return s;
  return -1;
}

int RsFecStage::StoredCount(int group) const {
  const int s = SlotOf(group);
  return s < 0 ? 0 : slots_[s].count;
}

uint8_t* RsFecStage::Buffer(int slot, int buffer) {
  return storage_.data() +
         (static_cast<size_t>(slot) * kMaxStored + static_cast<size_t>(buffer)) * kRsSymbolSize;
}

// Slots are handed out in turn. When all are in use the one taken longest ago is cleared, even if
// its group is still incomplete.
int RsFecStage::FindOrTakeSlot(int group) {
  const int found = SlotOf(group);
  if (found >= 0) return found;
  const int s = nextSlot_;
  nextSlot_ = (nextSlot_ + 1) % kGroupSlots;
  ClearSlot(slots_[s]);
  slots_[s].group = group;
  return s;
}

int RsFecStage::Feed(int group, int index, const uint8_t* packet, int length) {
  if (index < 0 || index >= kMaxStored || group < 0 || length < 0 || (packet == nullptr && length > 0))
    return kIntakeBadParameter;
  const int s = FindOrTakeSlot(group);
  GroupSlot& slot = slots_[s];
  if (slot.count >= kMaxStored) return kIntakeQueueFull;
  if (length > kRsSymbolSize) {
    PlayerLogWrite(0, "RS-FEC Packet too large! Len = %d", length);
    return kIntakeBadParameter;
  }
  if (slot.received[index] == 0) {
    PlayerLogWrite(0, "RS-FEC Packet duplicated index = %d", index);
    return kIntakeDuplicate;
  }

  const int position = slot.count;
  // Parity 12 is stored as 22, which leaves the values 0..9 to mean a data packet.
  slot.positionIndex[position] = index >= kRsFirstParity ? index + 10 : index;
  uint8_t* dst = Buffer(s, slot.bufferOf[position]);
  if (length > 0) std::memcpy(dst, packet, static_cast<size_t>(length));
  // The tail takes part in the arithmetic: a packet of 1000 bytes gets 56 bytes of 0xFF, and the
  // rebuilt bytes come out right only if the parity was computed over the same padding.
  std::memset(dst + length, 0xFF, static_cast<size_t>(kRsSymbolSize - length));
  slot.received[index] = 0;
  ++slot.count;

  // Decoding is tried once, at exactly ten packets; later ones are stored but start nothing. At
  // most five of the ten are parity, so no more than five data indices can be missing.
  if (slot.count != kRsDataCount) return kIntakeOk;
  int missingCount = 0;
  for (int i = 0; i < kRsDataCount && missingCount < kMaxMissing; ++i)
    if (slot.received[i] != 0) slot.missing[missingCount++] = i;
  if (missingCount == 0) return kIntakeOk;
  return Decode(s);
}

int RsFecStage::FeedDataPacket(uint32_t sequence, const uint8_t* packet, int length) {
  return Feed(static_cast<int>(sequence / kRsDataCount), static_cast<int>(sequence % kRsDataCount), packet,
              length);
}

int RsFecStage::Decode(int s) {
  GroupSlot& slot = slots_[s];
  // Every data packet goes to the row of its own index; parity packets fill the others.
  for (int p = 0; p < kRsDataCount; ++p) {
    // Each swap puts one data packet in its final row, so the loop ends. With packet 2 lost and
    // parity 10 stored last, row 2 passes 3, 4 and so on up to 9 to their rows and keeps code 20.
    while (slot.positionIndex[p] >= 0 && slot.positionIndex[p] < kRsDataCount && slot.positionIndex[p] != p) {
      const int t = slot.positionIndex[p];
      if (slot.positionIndex[t] == t) return kIntakeDuplicate;  // two data packets for one row
      std::swap(slot.positionIndex[p], slot.positionIndex[t]);
      std::swap(slot.bufferOf[p], slot.bufferOf[t]);
    }
  }

  uint8_t inverse[kRsDataCount][kRsDataCount];
  if (!RsInvertRows(slot.positionIndex, inverse)) return kIntakeDuplicate;

  const uint8_t* rows[kRsDataCount];
  for (int r = 0; r < kRsDataCount; ++r) rows[r] = Buffer(s, slot.bufferOf[r]);
  // Rows that hold their own data packet need no work: only the missing ones are rebuilt.
  int targets[kMaxMissing];
  uint8_t* outs[kMaxMissing];
  int count = 0;
  for (int m : slot.missing) {
    if (m < 0) break;
    targets[count] = m;
    outs[count++] = work_.data() + static_cast<size_t>(m) * kRsSymbolSize;
  }
  RsCombineMany(kernel_, inverse, targets, count, rows, outs, kRsSymbolSize);

  for (int m : slot.missing) {
    if (m < 0) break;
    const uint8_t* rebuilt = work_.data() + static_cast<size_t>(m) * kRsSymbolSize;
    // The length of a lost packet is known only from its own header, low byte first: 0xE8 0x03
    // gives 1000. The padding after it is not handed on.
    const int length = rebuilt[8] | rebuilt[9] << 8;
    const int sequence = slot.group * 10 + m;
    if (length == 0 || length > kRsSymbolSize) {
      PlayerLogWrite(4, "Bad RS-FEC Recovery Packet Sequence = %d, Len = %d", sequence, length);
      // One bad length ends the loop, so the missing packets after it are not handed on either.
      return kIntakeQueueFull;
    }
    PlayerLogWrite(0, "Feed RS-FEC Recovery Packet Sequence = %d, Len = %d", sequence, length);
    if (sink_ != nullptr) sink_->FeedRecovered(rebuilt, length);
  }
  return kIntakeOk;
}
