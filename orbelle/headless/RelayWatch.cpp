/*
 * Attaches a relay-mode player to one identifier and measures what it releases. Events arrive at
 * OnPlayerEvent, which passes video frames alone to OnVideoFrame; Stop then halts the player and
 * prints the totals. The frame count and largest step are atomic because the event thread writes
 * them and the caller of Stop reads them.
 */
#include "RelayWatch.h"

#include <cstdio>

#include "lumora/CameraMngr.h"
#include "lumora/MediaDataRecord.h"
#include "lumora/TimeWord.h"

namespace orbelle {

namespace {

constexpr uint32_t kDayMs = 24 * 3600 * 1000;

}  // namespace

int RelayWatch::Start(int identifier) {
  m_identifier = identifier;
  // Lands in 97..193 for identifiers from 0 up: 5 gives 102 and 100 gives 100.
  m_playerIndex = kPlayerBase + identifier % kPlayerBase;
  m_player = CLumora::getInstance(m_playerIndex);
  if (m_player == nullptr) return -1;
  // Set before Load and Start, so the first frame already finds its handler.
  m_player->SetCallbackFunc(&RelayWatch::OnPlayerEvent, this);
  m_player->SetMode(MP_MODE_RELAY);
  m_player->Load();
  // A refusal leaves m_player set, so Stop must still be called to undo the set-up.
  if (CCameraMngr::getInstance()->AssignPlayer(m_playerIndex, identifier) != 0) return -1;
  return m_player->Start() == 0 ? 0 : -1;
}

void RelayWatch::Stop() {
  if (m_player == nullptr) return;
  m_player->Stop();
  CCameraMngr::getInstance()->AssignPlayer(-1, m_identifier);
  LumoraStreamStats stats;
  m_player->GetStreamStats(&stats);
  std::printf("relay %d: %llu video frames, %llu lost, largest step %u ms\n", m_identifier,
              static_cast<unsigned long long>(m_frames.load()), static_cast<unsigned long long>(stats.lost),
              m_largestStepMs.load());
  m_player = nullptr;
}

void RelayWatch::OnPlayerEvent(MP_ENG_EVENT event, int, void* data, void* user) {
  if (event != MP_EVENT_DATA || data == nullptr || user == nullptr) return;
  const auto& record = *static_cast<const MediaDataRecord*>(data);
  if (record.kind == kDataVideoFrame) static_cast<RelayWatch*>(user)->OnVideoFrame(record);
}

void RelayWatch::OnVideoFrame(const MediaDataRecord& record) {
  const uint32_t ms = timeword::MillisOfDay(record.timeWord, record.dateWord);
  // fetch_add returns the count before this frame, so the first one only sets m_lastMs, having
  // nothing to compare with.
  if (m_frames.fetch_add(1) > 0) {
    // From 86,399,980 to 20 gives 40 ms; adding a day first keeps the unsigned subtraction from
    // wrapping.
    const uint32_t step = (ms + kDayMs - m_lastMs) % kDayMs;  // across midnight too
    if (step > m_largestStepMs.load()) m_largestStepMs = step;
  }
  m_lastMs = ms;
}

}  // namespace orbelle
