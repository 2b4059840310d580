// The viewer's window: the grid of tiles, their captions, the focus, the keys and the
// screenshots. Everything here runs on the UI thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CameraWatch.h"
#include "Tile.h"
#include "ViewerArgs.h"
#include "platform/gdi.h"

namespace qorview {

class Viewer {
 public:
  explicit Viewer(const ViewerArgs& args);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Opens the window and loads a player per camera. False, with *error, when it cannot.
  bool Open(std::string* error);
  // Plays until Q, the window closes or the time given is up. 0 on success.
  int Run(CCameraMngr* manager, int serverId);
  // One line per tile: what it showed.
  void PrintSummary() const;

 private:
  void Layout();
  void DrawCaptions();
  void DrawCaption(int index, const TileFigures& figures);
  void DrawTalkMark(Tile& tile);
  void OnEvent(const plat::win::UiEvent& event);
  void ToggleZoom();
  void FocusTile(int tile);
  // The focused tile plays its sound unless muted; the others are silent.
  void GiveSound();
  void Snapshot();
  bool WriteScreenshot(const std::string& path);

  ViewerArgs m_args;
  HWND m_top = nullptr;
  HDC m_topDc = nullptr;
  HFONT m_font = nullptr;
  int m_width = 0;
  int m_height = 0;
  std::vector<std::unique_ptr<Tile>> m_tiles;  // one per camera, in grid order
  std::vector<TileArea> m_areas;               // one per grid cell
  std::vector<TileFigures> m_figures;
  int m_focus = 0;
  bool m_muted = false;  // M: the focused tile's sound is off
  int m_zoomed = -1;  // tile shown over the whole window, or -1
  bool m_fullscreen = false;
  bool m_quit = false;
  int m_snapshots = 0;
  uint64_t m_presents = 0;  // the top level's present count at the last look
  std::chrono::steady_clock::time_point m_lastFigures;
};

}  // namespace qorview
