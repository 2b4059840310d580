/*
 * Gathers the units of one time word into a list of pieces sorted by sequence, until the frame can
 * be copied out whole. Each inserted unit has its sequence unwrapped against what is already held,
 * is stored as data or parity, and then triggers a repair attempt and the completeness test.
 * Pieces only point into the packet buffers, and a repair turns the parity payload itself into the
 * lost piece, so those buffers must stay alive as long as the node is used. After a repair, the
 * lost packet can also be rebuilt for the RS-FEC stage.
 */
#include "FrameNode.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "log/PlayerLog.h"

namespace {

constexpr int32_t kSequenceSpan = 65536;
// Piece packets (type 56): the header, the position flags at 13, the payload from 14.
constexpr int kPieceLayout = 56;
constexpr size_t kPieceHeaderSize = 14;
constexpr size_t kFlagsOffset = 13;
constexpr uint8_t kFirstPiece = 1;
constexpr uint8_t kLastPiece = 2;
// A frame's total length plus the three trailing zero bytes must fit the 32-bit length.
constexpr int64_t kMaxTotalLength = std::numeric_limits<int32_t>::max() - 3;

}  // namespace

FrameNode::FrameNode(const MediaUnit& unit)
    : lowestSequence_(static_cast<int32_t>(unit.sequence)),
      timeWord_(unit.timeWord),
      dateWord_(unit.dateWord),
      gotFirst_(unit.first),
      gotLast_(unit.last),
      markerSeen_(unit.marker),
      complete_(unit.first && unit.last ? 1 : 0),
      hasParity_(unit.parity) {
  fHashValue = unit.timeWord;
  if (unit.parity) {
    TakeParity(unit);
  } else {
    pieces_.push_back(FramePiece{unit.length, unit.payload, lowestSequence_, unit.packet});
    totalLength_ = unit.length;
  }
}

void FrameNode::TakeParity(const MediaUnit& unit) {
  parity_ = FramePiece{unit.length, unit.payload, static_cast<int32_t>(unit.sequence)};
  parityCount_ = unit.parityCount;
  tailShortening_ = unit.tailShortening;
  hasParity_ = 1;
}

bool FrameNode::PlacePiece(const FramePiece& piece) {
  if (static_cast<int64_t>(totalLength_) + piece.length > kMaxTotalLength) return false;
  // Pieces mostly arrive in order, so the place is searched from the end.
  auto at = pieces_.end();
  while (at != pieces_.begin() && std::prev(at)->sequence > piece.sequence) --at;
  // The search stops behind the last piece not above the new one, so an equal sequence can only
  // sit directly before that place.
  if (at != pieces_.begin() && std::prev(at)->sequence == piece.sequence) return false;
  pieces_.insert(at, piece);
  totalLength_ += piece.length;
  return true;
}

int FrameNode::Insert(const MediaUnit& unit) {
  int32_t s = static_cast<int32_t>(unit.sequence);
  // The new piece is past the wrap: with 65534 as the lowest, sequence 2 becomes 65538 and sorts
  // behind 65535.
  if (lowestSequence_ >= 65035 && s <= 500) {
    s += kSequenceSpan;
  } else if (s >= 65515 && lowestSequence_ <= 20) {
    // The new piece is from before the wrap: if 3 is held and 65535 arrives, 3 moves up to 65539
    // and the newcomer sorts in front of it.
    for (FramePiece& p : pieces_) p.sequence += kSequenceSpan;
    parity_.sequence += kSequenceSpan;
    lowestSequence_ += kSequenceSpan;
  }
  if (s < lowestSequence_) lowestSequence_ = s;

  if (unit.parity) {
    TakeParity(unit);
    // TakeParity stored the raw 16-bit number; this puts the unwrapped one in its place.
    parity_.sequence = s;
  }
  gotLast_ |= unit.last;
  gotFirst_ |= unit.first;
  markerSeen_ |= unit.marker;

  if (!unit.parity) {
    // Tested ahead of PlacePiece, which refuses for the same reason, so that an oversized frame is
    // not logged as a duplicate.
    if (static_cast<int64_t>(totalLength_) + unit.length > kMaxTotalLength) return -1;
    if (!PlacePiece(FramePiece{unit.length, unit.payload, s, unit.packet})) {
      PlayerLogWrite(3, "duplicate packet = %d", static_cast<int>(unit.sequence));
      return -1;
    }
  }

  // Tried after data and parity alike, since either can be the arrival that leaves exactly one
  // piece missing.
  RepairFromParity();
  if (gotFirst_ && gotLast_ && PiecesRunFromLowest()) complete_ = 1;
  return 0;
}

// Relies on the sorted order, so one pass finds a gap: 10, 11, 13 fails at 13, where 12 was
// expected.
bool FrameNode::PiecesRunFromLowest() const {
  int32_t expected = lowestSequence_;
  for (const FramePiece& p : pieces_) {
    if (p.sequence != expected) return false;
    ++expected;
  }
  return true;
}

void FrameNode::RepairFromParity() {
  // XOR can restore just one piece: a count of 5 needs exactly 4 held. Once the rebuilt piece is
  // placed the counts are equal, so the parity payload is not folded a second time.
  if (!hasParity_ || parityCount_ != pieces_.size() + 1) return;

  int32_t missing;
  if (!gotFirst_) {
    missing = lowestSequence_ - 1;
  } else {
    // Walks to the first gap: 10, 11, 13 gives 12. Without a gap the result is one past the end,
    // which is the lost last piece.
    missing = lowestSequence_;
    for (const FramePiece& p : pieces_) {
      if (p.sequence != missing) break;
      ++missing;
    }
  }

  // XORing the held pieces into the parity cancels them and leaves the lost one, written in place.
  // A shorter piece counts as if padded with zeros.
  for (const FramePiece& p : pieces_) {
    const int32_t n = std::min(p.length, parity_.length);
    for (int32_t i = 0; i < n; ++i) parity_.payload[i] ^= p.payload[i];
  }

  // With the last piece present the lost one is a full-size middle (or first) piece.
  int32_t length = parity_.length;
  // The lost piece is the last one, so the padding is cut off: parity of 1000 bytes with a
  // shortening of 300 leaves 700.
  if (!gotLast_) length = std::max<int32_t>(0, parity_.length - static_cast<int32_t>(tailShortening_));
  const FramePiece piece{length, parity_.payload, missing, nullptr};
  if (!PlacePiece(piece)) return;
  if (missing < lowestSequence_) lowestSequence_ = missing;
  rebuilt_ = piece;
  // Must be worked out before both position marks are set below, as they still tell which piece
  // was lost.
  rebuiltFlags_ = !gotFirst_ ? kFirstPiece : (!gotLast_ ? kLastPiece : 0);

  PlayerLogWrite(0, "Recovery Packet Sequence = %d, timestamp = %d, Len = %d", static_cast<int>(missing),
                 static_cast<int>(timeWord_), static_cast<int>(length));
  complete_ = 1;
  gotFirst_ = 1;
  gotLast_ = 1;
  repaired_ = true;
}

bool FrameNode::RebuiltPiecePacket(std::vector<uint8_t>* packet) const {
  if (!repaired_) return false;
  // The header bytes every piece of the frame shares (all but sequence, length and flags); a
  // byte that differs between pieces cannot be known for the lost one, and a wrong byte in a
  // packet the RS-FEC stage counts as received would spoil what it rebuilds.
  const uint8_t* shared = nullptr;
  for (const FramePiece& p : pieces_) {
    // Skips the rebuilt piece, which has no packet, and units that came in another layout. The
    // mask lets both values of the marker bit through.
    if (p.packet == nullptr || (p.packet[1] & 0xFE) != kPieceLayout) continue;
    if (shared == nullptr) {
      shared = p.packet;
      continue;
    }
    for (size_t i : {0, 1, 4, 5, 6, 7, 10, 11, 12})
      if (p.packet[i] != shared[i]) return false;
  }
  if (shared == nullptr) return false;
  const size_t total = kPieceHeaderSize + static_cast<size_t>(rebuilt_.length);
  packet->assign(shared, shared + kPieceHeaderSize);
  packet->insert(packet->end(), rebuilt_.payload, rebuilt_.payload + rebuilt_.length);
  // Only the low 16 bits are written, which undoes the unwrapping: 65538 goes out as 2, and -1 as
  // 65535.
  const auto sequence = static_cast<uint32_t>(rebuilt_.sequence);
  (*packet)[2] = static_cast<uint8_t>(sequence);
  (*packet)[3] = static_cast<uint8_t>(sequence >> 8);
  (*packet)[8] = static_cast<uint8_t>(total);
  (*packet)[9] = static_cast<uint8_t>(total >> 8);
  (*packet)[kFlagsOffset] = rebuiltFlags_;
  return true;
}

void FrameNode::CopyOut(uint8_t* dest) const {
  size_t at = 0;
  for (const FramePiece& p : pieces_) {
    if (p.length > 0) std::memcpy(dest + at, p.payload, static_cast<size_t>(p.length));
    at += static_cast<size_t>(p.length);
  }
  std::memset(dest + at, 0, 3);
}
