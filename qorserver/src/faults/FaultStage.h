// The faults a stream's packets meet on their way to the sender: loss (single, bursts, whole
// frames), duplication, fixed and random delay, and reordering. One stage per stream; it is not
// thread-safe (the caller holds the stream's lock). Time is the caller's clock in milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "qorserver/FaultSettings.h"

namespace qorsim {

class FaultStage {
 public:
  using Packet = std::vector<uint8_t>;

  // At most this many packets are held for delay or reordering; beyond that the earliest due
  // leave at once, so a huge setting cannot eat memory.
  static constexpr size_t kMaxHeld = 10000;

  explicit FaultStage(const FaultSettings& s);

  // New settings for packets pushed from now on; packets already held keep their time. A new
  // seed restarts the random source. Packets not reordered never overtake one another, so after
  // a shorter delay later packets still leave behind the ones already held.
  void Set(const FaultSettings& s);
  const FaultSettings& Settings() const { return settings_; }

  void DropNextPackets(int n);  // one-shot burst: the next n packets pushed are lost
  void DropNextFrames(int n);   // one-shot loss of the next n video frames

  // The packets of one video frame (isFrame: every piece, its XOR parity piece included) or
  // other packets (audio, RS parity) produced at nowMs, in sending order.
  void Push(std::vector<Packet> packets, bool isFrame, int64_t nowMs);
  // Packets whose time has come at nowMs, in sending order, appended to *out.
  void TakeDue(int64_t nowMs, std::vector<Packet>* out);
  // When TakeDue next has something to give; INT64_MAX when nothing is held.
  int64_t NextDueMs() const;
  // Packets not yet taken (due or not).
  size_t HeldCount() const { return inOrder_.size() + reordered_.size() + overflow_.size(); }

  struct Counters {
    uint64_t in = 0;          // packets pushed
    uint64_t sent = 0;        // packets handed out by TakeDue, copies included
    uint64_t lost = 0;        // packets dropped, those of lost frames included
    uint64_t framesLost = 0;  // whole video frames dropped
    uint64_t duplicated = 0;  // extra copies made
    uint64_t reordered = 0;   // packets held back so later ones may overtake them
    uint64_t delayed = 0;     // packets given extra delay (fixed or random)
  };
  Counters Stats() const { return counters_; }

 private:
  struct Held {
    int64_t dueMs;
    uint64_t order;  // push order, breaks ties between equal due times
    Packet data;
  };
  struct LaterFirst {
    bool operator()(const Held& a, const Held& b) const {
      return a.dueMs != b.dueMs ? a.dueMs > b.dueMs : a.order > b.order;
    }
  };

  bool Chance(double percent);
  int UniformUpTo(int max);  // 0..max
  static bool IsDataPiece(const Packet& p);  // a type-56 piece
  bool LosePacket();
  void Place(Packet packet, int64_t nowMs);
  // Moves the earliest held packet due by limitMs into *out.
  bool TakeNext(int64_t limitMs, Packet* out);
  void LimitHeld(int64_t nowMs);
  void UpdateActive();
  static bool Before(const Held& a, const Held& b) { return LaterFirst()(b, a); }

  FaultSettings settings_;
  bool active_ = false;  // any setting or one-shot drop in force
  std::mt19937 random_;

  int64_t dropPackets_ = 0;  // one-shot packet drops still to come
  int64_t dropFrames_ = 0;   // one-shot frame drops still to come
  int burstRemaining_ = 0;   // packets still to lose in the current random burst
  int64_t lastInOrderDue_ = INT64_MIN;
  uint64_t nextOrder_ = 0;

  std::deque<Held> inOrder_;     // due times never decrease
  std::vector<Held> reordered_;  // heap ordered by LaterFirst
  std::deque<Packet> overflow_;  // pushed out early by the held limit, sent first
  int64_t overflowSinceMs_ = 0;

  Counters counters_;
};

}  // namespace qorsim
