// Keeps the tiles' cameras playing: reads the directory for names and states, assigns each
// on-line camera's channel to its tile's player, releases it when the camera goes off line and
// assigns it again when the server lists it again. Runs on a thread of its own, so the UI never
// waits for the server.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "lumora/Lumora.h"

class CCameraMngr;

namespace qorview {

class Tile;

class CameraWatch {
 public:
  CameraWatch(CCameraMngr* manager, int serverId, std::vector<Tile*> tiles);
  ~CameraWatch();  // Stop
  CameraWatch(const CameraWatch&) = delete;
  CameraWatch& operator=(const CameraWatch&) = delete;

  void Start();
  void Stop();  // releases every assigned channel

  // The camera manager's events (registered by Start).
  static void OnManagerEvent(MP_ENG_EVENT event, int index, void* data, void* user);

 private:
  struct CameraEntry {
    bool listed = false;
    bool online = false;
    std::string name;
  };

  void Run();
  std::map<int, CameraEntry> ReadDirectory(bool* ok);
  void Apply(const std::map<int, CameraEntry>& directory, bool directoryRead);
  void Note(int camera, bool online);

  CCameraMngr* const m_manager;
  const int m_serverId;
  const std::vector<Tile*> m_tiles;

  std::mutex m_lock;  // the fields below
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::map<int, bool> m_eventStates;  // camera -> on line, from join and exit events
  std::map<int, bool> m_listedStates;  // camera -> on line at the last directory read
  std::thread m_thread;
};

}  // namespace qorview
