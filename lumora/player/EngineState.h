// Engine-wide state shared by the player's source files: the player table, the per-player
// statistics tables and the flags read at set-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "lumora/Lumora.h"

namespace engine {

struct EngineState {
  std::atomic<bool> initialised{false};
  std::atomic<bool> netService{false};
  std::atomic<bool> decodeTiming{false};
  // Set once a relay player has moved the timer managers to plain threads.
  std::atomic<bool> relayTimersSwitched{false};
  // Read by the RTP sink on the server link's thread; written only by the client's thread.
  std::atomic<CLumora*> players[CLumora::kMaxPlayers];
  uint32_t bandwidthStart[CLumora::kMaxPlayers];
  uint32_t bandwidthBytes[CLumora::kMaxPlayers];
  uint32_t recordingStart[CLumora::kMaxPlayers];
};

EngineState& State();

bool ValidIndex(int index);

// The one function registered with the server link for media packets.
void RtpStreamSink(int32_t player, uint8_t* packet, int32_t length);

// Reads the engine log threshold from the marker files on drive C.
int ThresholdFromMarkers();

}  // namespace engine
