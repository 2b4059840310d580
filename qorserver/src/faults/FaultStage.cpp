/*
 * Decides the fate of packets between their production and their sending. Push applies the losses
 * and passes the survivors to Place, which sets a due time and files them in the in-order queue or
 * the reorder heap. TakeDue hands out what has come due, merging the two by due time and push
 * order, and NextDueMs tells the caller when to come back. When no fault is in force, Push skips
 * the random draws but still queues behind packets held earlier. Draws come from one seeded
 * generator, so the same calls with the same seed repeat the same faults.
 */
#include "faults/FaultStage.h"

#include <algorithm>
#include <utility>

namespace qorsim {

FaultStage::FaultStage(const FaultSettings& s) : settings_(s), random_(s.seed) {
  UpdateActive();
}

void FaultStage::Set(const FaultSettings& s) {
  // Reseeding just on a change keeps an edit of another setting from replaying the random
  // sequence.
  if (s.seed != settings_.seed) random_.seed(s.seed);
  settings_ = s;
  // A shorter burst length also cuts the burst under way: 20 packets left with a new length of 5
  // becomes 5, and a length of 0 ends it.
  burstRemaining_ = std::min(burstRemaining_, std::max(0, s.burstLength));
  UpdateActive();
}

void FaultStage::DropNextPackets(int n) {
  // Requests add up: asking for 3 and then 2 drops five packets.
  if (n > 0) dropPackets_ += n;
  UpdateActive();
}

void FaultStage::DropNextFrames(int n) {
  if (n > 0) dropFrames_ += n;
  UpdateActive();
}

// Must run after any change to the settings or the drop counts, because Push ignores faults while
// active_ is false. Bursts and reordering need both of their settings above zero to count.
void FaultStage::UpdateActive() {
  const FaultSettings& s = settings_;
  active_ = s.lossPercent > 0 || (s.burstLength > 0 && s.burstPercent > 0) || s.frameLossPercent > 0 ||
            s.pieceLossPercent > 0 ||
            (s.reorderPercent > 0 && s.reorderWindowMs > 0) || s.duplicatePercent > 0 || s.delayMs > 0 ||
            s.jitterMs > 0 || dropPackets_ > 0 || dropFrames_ > 0 || burstRemaining_ > 0;
}

bool FaultStage::IsDataPiece(const Packet& p) {
  // The mask ignores the lowest bit, so 56 and 57 both match. The size test protects the read of
  // p[1].
  return p.size() > 1 && (p[1] & 0xFE) == 56;
}

bool FaultStage::Chance(double percent) {
  if (percent <= 0) return false;
  if (percent >= 100) return true;
  // Scales a 32-bit draw to 0 up to but not including 100: for 25 percent, draws below 1073741824
  // succeed. Settings of 0 and 100 return earlier and use no draw.
  return random_() * (100.0 / 4294967296.0) < percent;
}

int FaultStage::UniformUpTo(int max) {
  if (max <= 0) return 0;
  // Takes the high half of a 64-bit product: with max 9, a draw of 2147483648 gives 5 and the
  // largest draw gives 9.
  return static_cast<int>((uint64_t{random_()} * (uint64_t(max) + 1)) >> 32);
}

// Requested drops go first, then a burst under way, then a new burst, then single loss. With a
// burstLength of 4, the packet that starts the burst is lost and three more follow.
bool FaultStage::LosePacket() {
  if (dropPackets_ > 0) {
    --dropPackets_;
    return true;
  }
  if (burstRemaining_ > 0) {
    --burstRemaining_;
    return true;
  }
  if (settings_.burstLength > 0 && Chance(settings_.burstPercent)) {
    burstRemaining_ = settings_.burstLength - 1;  // this packet starts the burst
    return true;
  }
  return Chance(settings_.lossPercent);
}

void FaultStage::Place(Packet packet, int64_t nowMs) {
  const FaultSettings& s = settings_;
  bool twice = Chance(s.duplicatePercent);
  int64_t due = nowMs + std::max(0, s.delayMs) + UniformUpTo(s.jitterMs);
  if (s.reorderWindowMs > 0 && Chance(s.reorderPercent)) {
    // Tested before the reorder time is added, so delayed counts fixed and random delay alone.
    if (due > nowMs) ++counters_.delayed;
    ++counters_.reordered;
    // Adds 1 to reorderWindowMs milliseconds; a window of 30 draws 0..29 and adds 1.
    // lastInOrderDue_ stays untouched, which lets later packets overtake this one.
    due += 1 + UniformUpTo(s.reorderWindowMs - 1);
    if (twice) {
      ++counters_.duplicated;
      reordered_.push_back(Held{due, nextOrder_++, packet});
      std::push_heap(reordered_.begin(), reordered_.end(), LaterFirst());
    }
    reordered_.push_back(Held{due, nextOrder_++, std::move(packet)});
    std::push_heap(reordered_.begin(), reordered_.end(), LaterFirst());
    return;
  }
  // Random delay keeps the order: a packet never leaves before the one pushed ahead of it.
  due = std::max(due, lastInOrderDue_);
  lastInOrderDue_ = due;
  if (due > nowMs) ++counters_.delayed;
  if (twice) {
    ++counters_.duplicated;
    inOrder_.push_back(Held{due, nextOrder_++, packet});
  }
  inOrder_.push_back(Held{due, nextOrder_++, std::move(packet)});
}

void FaultStage::Push(std::vector<Packet> packets, bool isFrame, int64_t nowMs) {
  if (packets.empty()) return;
  counters_.in += packets.size();
  if (!active_) {
    // Pass-through: leave now, or behind packets still held from earlier settings.
    int64_t due = std::max(nowMs, lastInOrderDue_);
    lastInOrderDue_ = due;
    for (Packet& p : packets) inOrder_.push_back(Held{due, nextOrder_++, std::move(p)});
    LimitHeld(nowMs);
    return;
  }
  bool loseFrame = false;
  if (isFrame) {
    if (dropFrames_ > 0) {
      --dropFrames_;
      loseFrame = true;
    } else {
      loseFrame = Chance(settings_.frameLossPercent);
    }
  }
  // One data piece of a multi-piece frame: exactly what an XOR parity piece can rebuild.
  size_t losePiece = packets.size();
  if (!loseFrame && isFrame && Chance(settings_.pieceLossPercent)) {
    size_t pieces = 0;
    while (pieces < packets.size() && IsDataPiece(packets[pieces])) ++pieces;
    // The draw covers the leading data pieces: four of them give an index of 0..3.
    if (pieces > 1) losePiece = static_cast<size_t>(UniformUpTo(static_cast<int>(pieces) - 1));
  }
  if (loseFrame) {
    counters_.lost += packets.size();
    ++counters_.framesLost;
  } else {
    for (size_t i = 0; i < packets.size(); ++i) {
      // The chosen piece is tested first, so it doesn't use up a requested drop or a burst step.
      if (i == losePiece || LosePacket()) {
        ++counters_.lost;
        continue;
      }
      Place(std::move(packets[i]), nowMs);
    }
  }
  LimitHeld(nowMs);
  // This push may have used up the last requested drop or burst packet, which can turn the stage
  // inactive.
  UpdateActive();
}

bool FaultStage::TakeNext(int64_t limitMs, Packet* out) {
  bool fromInOrder = !inOrder_.empty() && inOrder_.front().dueMs <= limitMs;
  bool fromReordered = !reordered_.empty() && reordered_.front().dueMs <= limitMs;
  // Both are due, so the earlier due time wins and push order settles a tie.
  if (fromInOrder && fromReordered) fromInOrder = Before(inOrder_.front(), reordered_.front());
  if (fromInOrder) {
    *out = std::move(inOrder_.front().data);
    inOrder_.pop_front();
    return true;
  }
  if (fromReordered) {
    // pop_heap moves the earliest packet to the back, where it can be taken out without disturbing
    // the heap.
    std::pop_heap(reordered_.begin(), reordered_.end(), LaterFirst());
    *out = std::move(reordered_.back().data);
    reordered_.pop_back();
    return true;
  }
  return false;
}

void FaultStage::LimitHeld(int64_t nowMs) {
  auto timed = [this] { return inOrder_.size() + reordered_.size(); };
  if (timed() <= kMaxHeld) return;
  // Remembers when the overflow began, so NextDueMs reports a time already reached and the caller
  // collects at once.
  if (overflow_.empty()) overflowSinceMs_ = nowMs;
  Packet p;
  while (timed() > kMaxHeld && TakeNext(INT64_MAX, &p)) overflow_.push_back(std::move(p));
}

void FaultStage::TakeDue(int64_t nowMs, std::vector<Packet>* out) {
  // Overflow goes first because LimitHeld took those packets as the earliest due at that moment.
  for (Packet& p : overflow_) out->push_back(std::move(p));
  counters_.sent += overflow_.size();
  overflow_.clear();
  Packet p;
  while (TakeNext(nowMs, &p)) {
    out->push_back(std::move(p));
    ++counters_.sent;
  }
}

int64_t FaultStage::NextDueMs() const {
  if (!overflow_.empty()) return overflowSinceMs_;
  int64_t next = INT64_MAX;
  if (!inOrder_.empty()) next = inOrder_.front().dueMs;
  if (!reordered_.empty()) next = std::min(next, reordered_.front().dueMs);
  return next;
}

}  // namespace qorsim
