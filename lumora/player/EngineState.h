// Engine-wide state shared by the player's source files: the player table, the per-player
// statistics tables and the flags read at set-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "lumora/Lumora.h"

namespace engine {

struct EngineState {
  std::atomic<bool> initialised{false};
  std::atomic<bool> netService{false};
  std::atomic<bool> decodeTiming{false};
  // Set once a relay player has moved the timer managers to plain threads.
  std::atomic<bool> relayTimersSwitched{false};
  // Filled by getInstance (also from the server link's thread), emptied by releaseInstance.
  std::atomic<CLumora*> players[CLumora::kMaxPlayers];
  // Held shared while an engine or link thread uses a player it found in the table; taken
  // exclusively to wait until every such use of a player taken out of the table has ended.
  std::shared_mutex playersInUse;
  uint32_t bandwidthStart[CLumora::kMaxPlayers];
  uint32_t bandwidthBytes[CLumora::kMaxPlayers];
  uint32_t recordingStart[CLumora::kMaxPlayers];
};

EngineState& State();

bool ValidIndex(int index);

// The player in a slot, for one call from a thread other than the client's (the RTP sink, the
// camera manager's link callbacks). Never makes a player; while it is held, the player it found
// is not destroyed.
class PlayerInUse {
 public:
  explicit PlayerInUse(int index);
  CLumora* operator->() const { return player_; }
  explicit operator bool() const { return player_ != nullptr; }

 private:
  std::shared_lock<std::shared_mutex> hold_;
  CLumora* player_ = nullptr;
};

// Returns once every PlayerInUse made before the call has been let go.
void WaitForPlayerUsers();

// The one function registered with the server link for media packets.
void RtpStreamSink(int32_t player, uint8_t* packet, int32_t length);

// Reads the engine log threshold from the marker files on drive C.
int ThresholdFromMarkers();

}  // namespace engine
