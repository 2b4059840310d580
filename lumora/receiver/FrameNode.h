// A frame under assembly: gathers the units of one time word, drops duplicate pieces,
// unwraps 16-bit sequence numbers, repairs one lost piece from the XOR parity piece and
// tells when the frame is complete.
#pragma once

#include <cstdint>
#include <vector>

#include "MediaUnit.h"

struct MediaBuffer;

struct FramePiece {
  int32_t length = 0;
  uint8_t* payload = nullptr;
  int32_t sequence = 0;             // unwrapped: may exceed 65535 or go below 0 around the wrap
  const uint8_t* packet = nullptr;  // the piece packet it came in; null for a rebuilt piece
};

class FrameNode {
 public:
  explicit FrameNode(const MediaUnit& unit);
  FrameNode(const FrameNode&) = delete;
  FrameNode& operator=(const FrameNode&) = delete;

  // 0, or -1 for a piece whose sequence is already there (dropped).
  int Insert(const MediaUnit& unit);

  // The buffers the pieces point into; kept, never dereferenced here.
  void AttachSource(MediaBuffer* buffer) { sources_.push_back(buffer); }
  const std::vector<MediaBuffer*>& Sources() const { return sources_; }

  bool IsComplete() const { return complete_ != 0; }
  int32_t TotalLength() const { return totalLength_; }
  int32_t LowestSequence() const { return lowestSequence_; }
  uint32_t TimeWord() const { return timeWord_; }
  uint32_t DateWord() const { return dateWord_; }
  bool MarkerSeen() const { return markerSeen_ != 0; }
  bool GotFirst() const { return gotFirst_ != 0; }
  bool GotLast() const { return gotLast_ != 0; }
  bool HasParity() const { return hasParity_ != 0; }
  bool RepairedFromParity() const { return repaired_; }
  // A node of a frame that was already released or given up: it can only repeat that frame.
  void MarkLeftover() { leftover_ = true; }
  bool IsLeftover() const { return leftover_; }
  const std::vector<FramePiece>& Pieces() const { return pieces_; }

  // Writes the pieces in sequence order, then three zero bytes; dest holds TotalLength() + 3.
  void CopyOut(uint8_t* dest) const;

  // After a repair from parity: the piece packet the rebuilt piece was sent in (the header the
  // frame's other pieces share, with its own sequence, length and position), so the RS-FEC stage
  // can count it as received. False when no other piece came in a piece packet, or their headers
  // differ in more than those fields.
  bool RebuiltPiecePacket(std::vector<uint8_t>* packet) const;

  // Bucket link for the receiver's hash table, keyed by the time word.
  uint32_t fHashValue = 0;
  FrameNode* fNextHashEntry = nullptr;
  bool KeyEquals(const uint32_t& timeWord) const { return timeWord_ == timeWord; }

 private:
  void TakeParity(const MediaUnit& unit);
  bool PlacePiece(const FramePiece& piece);  // false for a duplicate
  void RepairFromParity();
  bool PiecesRunFromLowest() const;

  int32_t lowestSequence_;
  uint32_t timeWord_;
  uint32_t dateWord_;
  uint8_t gotFirst_;
  uint8_t gotLast_;
  uint8_t markerSeen_;
  uint8_t complete_;
  int32_t totalLength_ = 0;
  std::vector<FramePiece> pieces_;
  FramePiece parity_;
  uint32_t parityCount_ = 0;
  uint32_t tailShortening_ = 0;
  uint8_t hasParity_ = 0;
  bool repaired_ = false;     // a lost piece was rebuilt from the XOR parity piece
  FramePiece rebuilt_;        // that piece
  uint8_t rebuiltFlags_ = 0;  // its position flags as a piece packet carries them
  bool leftover_ = false;
  std::vector<MediaBuffer*> sources_;
};
