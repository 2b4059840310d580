// One tile of the viewer: a live-mode player shown in a child window, the camera it shows, and
// the figures its caption prints. Figures are counted on the engine's threads (never waiting)
// and read on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "GridLayout.h"
#include "lumora/Lumora.h"
#include "platform/window.h"

namespace qorview {

struct TileSettings {
  bool gdi = false;
  int latency = -1;
};

// What a caption shows, computed once a second.
struct TileFigures {
  double framesPerSecond = 0;
  double kbitPerSecond = 0;
  uint64_t lost = 0;
  uint64_t repaired = 0;
};

enum class TileState { kStarting, kPlaying, kOffline, kRefused, kNoPlayer };
enum class TalkState { kOff, kTalking, kRefused };

class Tile {
 public:
  Tile(int playerIndex, qorcli::ChannelRef channel, HWND parent, const TileSettings& settings);
  ~Tile();  // unloads and releases the player
  Tile(const Tile&) = delete;
  Tile& operator=(const Tile&) = delete;

  // Loads and starts the player on the tile's window. False when it cannot.
  bool Load();
  // UI thread: moves the picture window and tells the player its new range. Never waits: while
  // the watch thread loads or unloads the player, the range is given once it is done.
  void Place(const TileArea& area, bool visible);
  // UI thread: the tile's sound and its talkback (AMR from the microphone) as the user wants
  // them. Given to the player at once when it is free, else by a later ApplyPending.
  void WantSound(bool on);
  void WantTalk(bool on);
  // UI thread: hands the player what is pending (range, sound, talkback) unless it is busy.
  void ApplyPending();
  TalkState Talk() const { return m_talk.load(); }
  // PCM blocks the player decoded (kind-4 events; they come muted or not).
  uint64_t SoundBlocks() const { return m_soundBlocks.load(); }

  // Watch thread: the server starts sending the channel to a loaded player, or stops, and the
  // player is unloaded so its last picture leaves the screen.
  bool Assign(class CCameraMngr* manager);
  void Release(CCameraMngr* manager);

  // Once a second on the UI thread: figures since the last call.
  TileFigures TakeFigures(double seconds);
  std::string PictureTime();
  std::string Name();
  void SetName(const std::string& name);
  TileState State() const { return m_state.load(); }
  void SetState(TileState state) { m_state = state; }
  bool Assigned() const { return m_assigned.load(); }

  // UI thread, after a present: when new pictures of this tile were presented, the newest one is
  // on screen; its age (local time now against the frame's time word) is kept. On the
  // DirectDraw path the window layer counts the tile's pictures; GDI pictures are pixels,
  // counted when a present follows them.
  void NotePresented();
  // Pictures the screen showed (pictures replaced before a present are not).
  uint64_t Shown() const { return m_shown; }
  // Of the pictures since the first shown one, the share shown (start-up left out: pictures come
  // while the UI thread is still loading the other tiles); 0 before any was shown.
  double SteadyShownShare() const;
  // Pictures per second between the first and the newest picture; 0 before two.
  double SteadyFramesPerSecond() const;
  // Ages of presented pictures in milliseconds (UI thread).
  const std::vector<int>& Latencies() const { return m_latencies; }

  const TileArea& Area() const { return m_area; }
  HWND Window() const { return m_window; }
  qorcli::ChannelRef Channel() const { return m_channel; }
  int PlayerIndex() const { return m_playerIndex; }
  uint64_t Pictures() const { return m_pictures.load(); }

 private:
  static void OnPlayerEvent(MP_ENG_EVENT event, int index, void* data, void* user);
  bool LoadLocked();  // m_playerLock held
  void GiveRange();   // m_playerLock held
  void GiveAudio();   // m_playerLock held, player loaded


  const int m_playerIndex;
  const qorcli::ChannelRef m_channel;
  const TileSettings m_settings;
  HWND m_window = nullptr;
  TileArea m_area;
  // Load, Unload and the settings calls of the player never overlap: the player has no lock of
  // its own for them.
  std::mutex m_playerLock;
  CLumora* m_player = nullptr;
  bool m_loaded = false;
  std::atomic<bool> m_rangePending{false};
  std::atomic<bool> m_audioPending{false};
  std::atomic<bool> m_soundWanted{false};
  std::atomic<bool> m_talkWanted{false};
  std::atomic<TalkState> m_talk{TalkState::kOff};
  std::atomic<uint64_t> m_soundBlocks{0};
  std::atomic<TileState> m_state{TileState::kStarting};
  std::atomic<bool> m_assigned{false};

  std::atomic<uint64_t> m_pictures{0};
  std::atomic<uint64_t> m_videoBytes{0};
  uint64_t m_picturesSeen = 0;  // UI thread's last reading
  uint64_t m_bytesSeen = 0;
  std::atomic<int64_t> m_firstPictureUs{0};  // steady clock
  std::atomic<int64_t> m_lastPictureUs{0};
  std::atomic<uint32_t> m_newestTime{0};     // time and date words of the newest picture
  std::atomic<uint32_t> m_newestDate{0};
  uint64_t m_presentedSeen = 0;  // the window layer's count at the last look
  std::atomic<bool> m_newestUnpresented{false};
  uint64_t m_shown = 0;
  uint64_t m_picturesAtFirstShown = 0;
  std::vector<int> m_latencies;
  uint64_t m_lost = 0;
  uint64_t m_repaired = 0;

  std::mutex m_textLock;  // the two texts below
  std::string m_pictureTime;
  std::string m_name;
};

}  // namespace qorview
