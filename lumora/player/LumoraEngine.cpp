// Engine set-up, the player table, the net service and the RTP sink.
#include <cstring>

#include "components/BufferPool.h"
#include "components/MMTimerMgr.h"
#include "log/PlayerLog.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "platform/paths.h"
#include "player/EngineState.h"
#include "vennet/Vennet.h"

namespace engine {

// One shared instance for the engine, the players and the link thread; the static is built on the
// first call, which C++ makes safe against two threads arriving together.
EngineState& State() {
  // Never destroyed: the server link's thread may still call the sink while the process exits.
  static EngineState* state = new EngineState;
  return *state;
}

bool ValidIndex(int index) {
  return index >= 0 && index < CLumora::kMaxPlayers;
}

// The shared lock is held before the slot is read. A releaseInstance that emptied the slot earlier
// shows up as null, and one that empties it later waits in WaitForPlayerUsers until hold_ is let
// go. An index outside the table leaves player_ null.
PlayerInUse::PlayerInUse(int index) : hold_(State().playersInUse) {
  if (ValidIndex(index)) player_ = State().players[index].load();
}

// Getting the exclusive lock is the whole effect: it is granted once no shared holder is left and
// dropped again on return. A thread holding a PlayerInUse must not call this, or it waits for
// itself.
void WaitForPlayerUsers() {
  std::unique_lock<std::shared_mutex> wait(State().playersInUse);
}

void RtpStreamSink(int32_t player, uint8_t* packet, int32_t length) {
  PlayerInUse p(player);
  if (!p) return;
  const int state = p->GetState();
  // 2 and 3 are kPlaying and kPaused in LumoraState.cpp, so packets for a paused player still go
  // in.
  if (state != 2 && state != 3) return;
  p->PutRTPStreamData(packet, length);
}

int ThresholdFromMarkers() {
  struct Marker {
    const char* path;
    int threshold;
  };
  static const Marker kMarkers[] = {
      {"c:\\lumora_debug_3", 0},
      {"c:\\lumora_debug_2", 1},
      {"c:\\lumora_debug_1", 2},
      {"c:\\lumora_info", 3},
  };
  // The first marker found wins: with both lumora_debug_3 and lumora_info present the threshold is
  // 0.
  for (const Marker& m : kMarkers) {
    if (plat::FileExists(plat::MapDrivePath(m.path))) return m.threshold;
  }
  return 5;
}

}  // namespace engine

using engine::State;

int CLumora::Initialize(const char* /*reserved*/) {
  engine::EngineState& s = State();
  // A repeated call stops here and leaves the table and statistics alone; UnInitialize clears the
  // flag, so the next call runs in full.
  if (s.initialised.exchange(true)) return 0;
  for (auto& p : s.players) p = nullptr;
  std::memset(s.bandwidthStart, 0, sizeof(s.bandwidthStart));
  std::memset(s.bandwidthBytes, 0, sizeof(s.bandwidthBytes));
  std::memset(s.recordingStart, 0, sizeof(s.recordingStart));

  PlayerLog().Initialize();

  // Looked up beside this library.
  static const int kAnchor = 0;
  if (plat::MarkerExists(&kAnchor, "\\mtimemode")) {
    PlayerLogWrite(2, "video decoder using multimedia timer mode");
    s.decodeTiming = true;
  } else {
    PlayerLogWrite(2, "video decoder using thread mode");
    s.decodeTiming = false;
  }

  MMTimerMgr::DestroyAll();
  MMTimerMgr::SetTimerThreadSwitch(0);
  // Reset together with the timer switch, so that the first relay Load switches the timers again.
  s.relayTimersSwitched = false;

  StartNetService();
  PlayerLog().SetThreshold(engine::ThresholdFromMarkers());
  return 0;
}

void CLumora::UnInitialize() {
  MMTimerMgr::DestroyAll();
  // From here getInstance returns null, while releaseInstance still works because it does not test
  // the flag.
  State().initialised = false;
  StopNetService();
}

CLumora* CLumora::getInstance(int index) {
  engine::EngineState& s = State();
  if (!s.initialised.load() || !engine::ValidIndex(index)) return nullptr;
  CLumora* p = s.players[index].load();
  if (p != nullptr) return p;
  // The server link's thread may ask for the same index: the first player stored wins.
  auto* made = new CLumora(index);
  // When the exchange fails it writes the stored pointer into p, so the loser deletes its own
  // player and returns the winner's.
  if (!s.players[index].compare_exchange_strong(p, made)) {
    delete made;
    return p;
  }
  PlayerLogWrite(2, "Create Player, index = %d", index);
  return made;
}

void CLumora::releaseInstance(int index) {
  if (!engine::ValidIndex(index)) return;
  // The slot is emptied before the wait: later lookups find null, so only uses already under way
  // have to finish before the delete.
  CLumora* p = State().players[index].exchange(nullptr);
  if (p != nullptr) {
    // The RTP sink may be inside the player on the server link's thread.
    engine::WaitForPlayerUsers();
    delete p;
  }
  PlayerLogWrite(2, "Delete Player, index = %d", index);
}

int CLumora::StartNetService() {
  engine::EngineState& s = State();
  if (s.netService.load()) return -3;
  Vennet::Initialize();
  Vennet::GetInstance();
  s.netService = true;
  return 0;
}

int CLumora::StopNetService() {
  engine::EngineState& s = State();
  if (!s.netService.load()) return -3;
  Vennet::ReleaseInstance();
  s.netService = false;
  return 0;
}

CLumora::CLumora(int index) : m_index(index), m_pool(new BufferPool()) {}

// The pool goes last because the receiver was given it and may still hold its buffers.
CLumora::~CLumora() {
  ReleaseTalkback();
  DestroyComponents();
  delete m_pool;
}
