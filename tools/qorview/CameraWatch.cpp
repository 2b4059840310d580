/*
 * Decides which tiles play, from two sources: the manager's join and exit events and a periodic
 * read of the camera directory. Events only note a state and wake the worker thread. That thread
 * runs Run, which reads the directory when it is due and lets Apply bring the tiles in line with
 * the merged states. The manager and the tiles must outlive the watch, because Stop, also called
 * by the destructor, still uses them.
 */
#include "CameraWatch.h"

#include <chrono>

#include "Tile.h"
#include "lumora/CameraDirectory.h"
#include "lumora/CameraMngr.h"

namespace qorview {

namespace {

constexpr auto kDirectoryPeriod = std::chrono::seconds(5);

}  // namespace

CameraWatch::CameraWatch(CCameraMngr* manager, int serverId, std::vector<Tile*> tiles)
    : m_manager(manager), m_serverId(serverId), m_tiles(std::move(tiles)) {}

CameraWatch::~CameraWatch() {
  Stop();
}

void CameraWatch::Start() {
  m_manager->SetCallbackFunc(&CameraWatch::OnManagerEvent, this);
  m_thread = std::thread([this] { Run(); });
}

// The thread is joined before the tiles are released; otherwise a last Apply could assign a
// channel again.
void CameraWatch::Stop() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  m_manager->SetCallbackFunc(nullptr, nullptr);
  for (Tile* t : m_tiles) t->Release(m_manager);
}

void CameraWatch::OnManagerEvent(MP_ENG_EVENT event, int index, void*, void* user) {
  auto* watch = static_cast<CameraWatch*>(user);
  switch (event) {
    case MP_EVENT_CAMJOIN:
      watch->Note(index & 0xFFFF, true);
      break;
    case MP_EVENT_CAMEXIT:
      watch->Note(index & 0xFFFF, false);
      break;
    case MP_EVENT_SERVERLOST:
      for (Tile* t : watch->m_tiles) watch->Note(t->Channel().camera, false);
      break;
    default:
      break;
  }
}

// Runs on the caller's thread and does no player work, so an event is not held up by a tile that
// is loading.
void CameraWatch::Note(int camera, bool online) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_eventStates[camera] = online;
  }
  m_wake.notify_all();
}

std::map<int, CameraWatch::CameraEntry> CameraWatch::ReadDirectory(bool* ok) {
  std::map<int, CameraEntry> directory;
  const int groups = ForEachListedCamera(m_manager, m_serverId, [&](const _CAM_INFO& camera) {
    CameraEntry& e = directory[camera.cameraId];
    e.listed = true;
    e.online = camera.offline == 0;
    e.name = camera.name;
  });
  *ok = groups > 0;
  return directory;
}

void CameraWatch::Apply(const std::map<int, CameraEntry>& directory, bool directoryRead) {
  std::map<int, bool> wanted;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (directoryRead) {
      // A camera's listing counts when it changed since the last read, so a join or exit
      // event stands until the server's list says otherwise.
      for (Tile* t : m_tiles) {
        const int cam = t->Channel().camera;
        auto it = directory.find(cam);
        const bool listedOnline = it != directory.end() && it->second.online;
        // Example: a camera listed on line sends an exit event. The next read still lists it on
        // line, which is no change, so it stays off. Once a read lists it off line and a later one
        // on line, it plays again.
        auto last = m_listedStates.find(cam);
        if (last == m_listedStates.end() || last->second != listedOnline) m_eventStates[cam] = listedOnline;
        m_listedStates[cam] = listedOnline;
      }
    }
    wanted = m_eventStates;
  }
  // Works on the copy without m_lock, so events can still be noted while a tile loads or is
  // assigned.
  for (Tile* t : m_tiles) {
    const int cam = t->Channel().camera;
    if (auto it = directory.find(cam); it != directory.end()) t->SetName(it->second.name);
    const bool online = wanted.count(cam) != 0 && wanted[cam];
    // A tile whose assignment failed is still unassigned, so each later pass tries it again.
    if (online && !t->Assigned()) {
      t->Assign(m_manager);
    } else if (!online && (t->Assigned() || t->State() != TileState::kOffline)) {
      t->Release(m_manager);
      t->SetState(TileState::kOffline);
    }
  }
}

void CameraWatch::Run() {
  auto nextRead = std::chrono::steady_clock::now();
  for (;;) {
    bool read = false;
    std::map<int, CameraEntry> directory;
    if (std::chrono::steady_clock::now() >= nextRead) {
      directory = ReadDirectory(&read);
      nextRead = std::chrono::steady_clock::now() + kDirectoryPeriod;
    }
    Apply(directory, read);
    std::unique_lock<std::mutex> g(m_lock);
    // Checked under the lock before waiting, so a Stop made during Apply is not slept through
    // until the next read.
    if (m_stopping) return;
    // Waking early is harmless: the next pass has no fresh directory and only applies the noted
    // states.
    m_wake.wait_until(g, nextRead);
    if (m_stopping) return;
  }
}

}  // namespace qorview
