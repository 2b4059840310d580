// A second identifier played through its own relay-mode player beside the served one, to see
// whether one stream holds up another: it counts the video frames its player releases and the
// largest step between their frame times, and prints them when stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "lumora/Lumora.h"

namespace orbelle {

class RelayWatch {
 public:
  // Players 0..96 belong to the gateway; the watch uses one above them.
  static constexpr int kPlayerBase = 97;

  // 0, or -1 when the player is missing or the server refused the stream.
  int Start(int identifier);
  // Prints "relay %d: %llu video frames, %llu lost, largest step %u ms".
  void Stop();

 private:
  static void OnPlayerEvent(MP_ENG_EVENT event, int index, void* data, void* user);
  void OnVideoFrame(const MediaDataRecord& record);

  int m_identifier = -1;
  int m_playerIndex = -1;
  CLumora* m_player = nullptr;
  std::atomic<uint64_t> m_frames{0};
  std::atomic<uint32_t> m_largestStepMs{0};
  uint32_t m_lastMs = 0;  // the player's event thread's alone
};

}  // namespace orbelle
