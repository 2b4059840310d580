/*
 * Runs the viewer window: Open builds the window and one tile per camera, Run loops until the user
 * quits or the time is up, and PrintSummary reports afterwards. Each turn of the loop pumps window
 * events into OnEvent, tells the tiles about new presents, retries settings a busy player could
 * not take, and refreshes the captions about once a second. The focus, zoom and mute fields are
 * the shared state: event handlers change them, then Layout, GiveSound and DrawCaptions carry them
 * to the tiles and the screen. Open must succeed before Run, because the drawing code uses the
 * device context and tiles it makes.
 */
#include "Viewer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/resource.h>

#include "lumora/CameraMngr.h"

namespace qorview {

namespace {

constexpr COLORREF kCaptionColour = RGB(40, 40, 40);
constexpr COLORREF kFocusColour = RGB(20, 70, 150);
constexpr COLORREF kTextColour = RGB(235, 235, 235);
constexpr COLORREF kOfflineColour = RGB(255, 120, 90);
constexpr COLORREF kTalkingColour = RGB(200, 30, 30);
constexpr int kPumpMs = 20;
constexpr int kCaptionFontHeight = 14;

// RECT wants right and bottom edges rather than sizes, and FillRect leaves those edges out, so
// exactly width by height pixels are painted. The brush is made per call and must be deleted here,
// or each redraw would leak one.
void Fill(HDC dc, const TileRect& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  RECT rect{r.x, r.y, r.x + r.width, r.y + r.height};
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// -1 for no samples.
int Percentile(std::vector<int> values, int percent) {
  // Must come first: with no values, size() - 1 below would wrap round to a huge index.
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  // Nearest rank, rounded up and counted from 1. Ten values at 50 percent give (500 + 99) / 100 =
  // 5, so index 4; at 99 percent, 1089 / 100 = 10, so index 9. Percent 0 gives rank 0, which is
  // held at index 0.
  const size_t rank = (values.size() * static_cast<size_t>(percent) + 99) / 100;
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Null for a playing tile, which is how DrawCaption knows to print the figures instead of a state.
const char* StateText(TileState s) {
  switch (s) {
    case TileState::kOffline:
      return "offline";
    case TileState::kRefused:
      return "refused by the server";
    case TileState::kNoPlayer:
      return "no player";
    case TileState::kStarting:
      return "starting";
    default:
      return nullptr;
  }
}

}  // namespace

Viewer::Viewer(const ViewerArgs& args) : m_args(args), m_width(args.width), m_height(args.height) {}

Viewer::~Viewer() {
  // The null checks below let a viewer be destroyed when Open failed or was not called.
  m_tiles.clear();  // players go before the windows
  if (m_font != nullptr) DeleteObject(m_font);
  if (m_topDc != nullptr) ReleaseDC(m_top, m_topDc);
  if (m_top != nullptr) plat::win::DestroyWindow(m_top);
}

bool Viewer::Open(std::string* error) {
  const std::string title = "qorview - " + m_args.host + ":" + std::to_string(m_args.port);
  m_top = plat::win::CreateTopLevel(title.c_str(), m_width, m_height);
  if (m_top == nullptr) {
    *error = "cannot open a window";
    return false;
  }
  m_topDc = GetDC(m_top);
  m_font = CreateFontA(kCaptionFontHeight, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
  SelectObject(m_topDc, m_font);
  // Text is drawn straight over the colour Fill has laid down, without a background box of its
  // own.
  SetBkMode(m_topDc, TRANSPARENT);

  TileSettings settings;
  settings.gdi = m_args.gdi;
  settings.latency = m_args.latency;
  // The position in the camera list becomes the player index, and Layout uses the same position as
  // the grid cell.
  for (size_t i = 0; i < m_args.cameras.size(); ++i)
    m_tiles.push_back(std::make_unique<Tile>(static_cast<int>(i), m_args.cameras[i], m_top, settings));
  // Sized here so that DrawCaptions can index it by tile before Run has taken the first figures;
  // until then the captions print zeros.
  m_figures.resize(m_tiles.size());
  GiveSound();
  Layout();
  for (auto& t : m_tiles) {
    // A player that does not load is reported but does not stop the others, so Open still returns
    // true and the tile stays in the grid.
    if (!t->Load()) std::fprintf(stderr, "qorview: tile %d: the player did not load\n", t->PlayerIndex() + 1);
  }
  Layout();  // the players take their ranges
  return true;
}

void Viewer::Layout() {
  Fill(m_topDc, {0, 0, m_width, m_height}, RGB(0, 0, 0));
  // The grid is worked out even while a tile is zoomed, so m_areas describes grid cells and not
  // what is on screen. It must hold at least as many areas as there are tiles, which
  // ParseViewerArgs ensures by refusing more cameras than side * side.
  m_areas = LayoutGrid(m_args.side, m_width, m_height);
  for (size_t i = 0; i < m_tiles.size(); ++i) {
    // With m_zoomed at 2, tile 2 gets the single-tile area and the others keep their grid cells
    // but are placed as not visible. With -1 all are shown in their cells.
    const bool shown = m_zoomed < 0 || m_zoomed == static_cast<int>(i);
    const TileArea area = m_zoomed == static_cast<int>(i) ? LayoutSingle(m_width, m_height) : m_areas[i];
    m_tiles[i]->Place(area, shown);
  }
  DrawCaptions();
}

void Viewer::DrawCaption(int index, const TileFigures& f) {
  Tile& t = *m_tiles[static_cast<size_t>(index)];
  const TileRect& r = t.Area().caption;
  // Also skips the talk mark and the offline notice over the picture.
  if (r.height <= 0) return;
  Fill(m_topDc, r, index == m_focus ? kFocusColour : kCaptionColour);
  const char* state = StateText(t.State());
  char text[256];
  if (state != nullptr) {
    std::snprintf(text, sizeof(text), "%s  %s", t.Name().c_str(), state);
    SetTextColor(m_topDc, t.State() == TileState::kStarting ? kTextColour : kOfflineColour);
  } else {
    std::snprintf(text, sizeof(text), "%s  %s  %.1f fps  %.0f kbit/s  lost %" PRIu64 "  repaired %" PRIu64 "%s",
                  t.Name().c_str(), t.PictureTime().c_str(), f.framesPerSecond, f.kbitPerSecond, f.lost, f.repaired,
                  index == m_focus ? (m_muted ? "  muted" : "  sound") : "");
    SetTextColor(m_topDc, kTextColour);
  }
  DrawTalkMark(t);
  SIZE extent;
  GetTextExtentPoint32A(m_topDc, text, static_cast<int>(std::strlen(text)), &extent);
  // Centred by the measured height: text 14 high in a caption 20 high starts 3 pixels below its
  // top.
  TextOutA(m_topDc, r.x + 4, r.y + (r.height - extent.cy) / 2, text, static_cast<int>(std::strlen(text)));
  if (t.State() == TileState::kOffline) {
    // The picture area says it too, in its middle.
    const TileRect& p = t.Area().picture;
    // Painted again with each caption redraw, so the notice returns after Layout has cleared the
    // window.
    Fill(m_topDc, p, RGB(0, 0, 0));
    const char* offline = "offline";
    GetTextExtentPoint32A(m_topDc, offline, 7, &extent);
    SetTextColor(m_topDc, kOfflineColour);
    TextOutA(m_topDc, p.x + (p.width - extent.cx) / 2, p.y + (p.height - extent.cy) / 2, offline, 7);
  }
}

// Over the picture's top right corner, where it cannot be missed while the key is held.
void Viewer::DrawTalkMark(Tile& t) {
  const char* mark = t.Talk() == TalkState::kTalking  ? "talking"
                     : t.Talk() == TalkState::kRefused ? "talkback refused"
                                                       : nullptr;
  if (mark == nullptr) return;
  const TileRect& r = t.Area().caption;
  SIZE extent;
  const int length = static_cast<int>(std::strlen(mark));
  GetTextExtentPoint32A(m_topDc, mark, length, &extent);
  // Flush with the caption's right edge, with 6 pixels on either side of the text. In a caption at
  // x 0 and 320 wide, a mark 40 wide gives a box at 268, 52 wide, with its text from 274 to 314.
  const TileRect box{r.x + r.width - extent.cx - 12, r.y, extent.cx + 12, r.height};
  Fill(m_topDc, box, t.Talk() == TalkState::kTalking ? kTalkingColour : kOfflineColour);
  SetTextColor(m_topDc, kTextColour);
  TextOutA(m_topDc, box.x + 6, r.y + (r.height - extent.cy) / 2, mark, length);
}

void Viewer::DrawCaptions() {
  for (size_t i = 0; i < m_tiles.size(); ++i) {
    // The other tiles still hold their grid areas, so drawing their captions now would paint over
    // the zoomed tile.
    if (m_zoomed >= 0 && m_zoomed != static_cast<int>(i)) continue;
    DrawCaption(static_cast<int>(i), m_figures[i]);
  }
  plat::win::Invalidate(m_top);
}

void Viewer::FocusTile(int tile) {
  // Clicking the tile that already has the focus must not cut off its talkback.
  if (tile == m_focus) return;
  // Talkback belongs to the tile it started on; moving away ends it.
  if (m_focus < static_cast<int>(m_tiles.size())) m_tiles[static_cast<size_t>(m_focus)]->WantTalk(false);
  // This may be a grid cell without a tile, such as cell 3 of a 2x2 grid with three cameras. Code
  // that indexes m_tiles by the focus therefore checks the size first.
  m_focus = tile;
  GiveSound();
}

void Viewer::GiveSound() {
  // Each tile is told, not just the two that changed, so a focus on an empty cell silences them
  // all.
  for (size_t i = 0; i < m_tiles.size(); ++i) m_tiles[i]->WantSound(!m_muted && static_cast<int>(i) == m_focus);
}

void Viewer::ToggleZoom() {
  // An empty cell has nothing to zoom; going on would make Layout hide all the tiles.
  if (m_focus >= static_cast<int>(m_tiles.size())) return;
  m_zoomed = m_zoomed >= 0 ? -1 : m_focus;
  Layout();
}

void Viewer::Snapshot() {
  if (m_focus >= static_cast<int>(m_tiles.size())) return;
  // One counter serves all tiles: a first snapshot of tile 3 is qorview-tile3-1.png, and a
  // following one of tile 1 is qorview-tile1-2.png. The number is used up even if the write fails.
  const std::string path = "qorview-tile" + std::to_string(m_focus + 1) + "-" + std::to_string(++m_snapshots) + ".png";
  if (plat::win::SavePng(m_tiles[static_cast<size_t>(m_focus)]->Window(), path.c_str()))
    std::printf("snapshot %s\n", path.c_str());
  else
    std::fprintf(stderr, "qorview: cannot write %s\n", path.c_str());
  // Output to a pipe or file is buffered, so without this the line could appear much later.
  std::fflush(stdout);
}

void Viewer::OnEvent(const plat::win::UiEvent& e) {
  using plat::win::UiEvent;
  switch (e.type) {
    case UiEvent::kQuit:
      m_quit = true;
      break;
    case UiEvent::kResized:
      m_width = e.width;
      m_height = e.height;
      Layout();
      break;
    case UiEvent::kExposed:
      // Layout clears the whole window and draws the captions again, which restores what this
      // class paints itself.
      Layout();
      break;
    case UiEvent::kKeyRelease:
      // Push to talk: talkback lasts while T is held.
      if (e.key == 't') {
        // Told to each tile, so the release ends talkback wherever the focus is by now.
        for (auto& t : m_tiles) t->WantTalk(false);
        DrawCaptions();
      }
      break;
    case UiEvent::kMouseDown:
    case UiEvent::kDoubleClick: {
      // While zoomed, a click anywhere belongs to the zoomed tile; looking it up in m_areas would
      // find a tile that is hidden.
      const int hit = m_zoomed >= 0 ? m_zoomed : TileAt(m_areas, e.x, e.y);
      if (hit >= 0) FocusTile(hit);
      if (e.type == UiEvent::kDoubleClick) ToggleZoom();
      DrawCaptions();
      break;
    }
    case UiEvent::kKey:
      switch (e.key) {
        case plat::win::kKeyEnter:
          ToggleZoom();
          break;
        case plat::win::kKeyLeft:
        case plat::win::kKeyRight:
        case plat::win::kKeyUp:
        case plat::win::kKeyDown: {
          // Keeps the focus on the zoomed tile, which the sound, talkback and snapshot keys act
          // on.
          if (m_zoomed >= 0) break;
          const int dx = e.key == plat::win::kKeyLeft ? -1 : e.key == plat::win::kKeyRight ? 1 : 0;
          const int dy = e.key == plat::win::kKeyUp ? -1 : e.key == plat::win::kKeyDown ? 1 : 0;
          FocusTile(MoveFocus(m_focus, m_args.side, dx, dy));
          DrawCaptions();
          break;
        }
        case 'f':
          // A held key repeats, and would otherwise flip the mode back and forth.
          if (e.repeat) break;
          m_fullscreen = !m_fullscreen;
          plat::win::SetFullscreen(m_top, m_fullscreen);
          break;
        case 's':
          if (!e.repeat) Snapshot();
          break;
        case 'm':
          if (e.repeat) break;
          m_muted = !m_muted;
          GiveSound();
          DrawCaptions();
          break;
        case 't':
          // Ignoring repeats also means that moving the focus with T held does not start talkback
          // on the new tile; T has to be pressed again.
          if (e.repeat || m_focus >= static_cast<int>(m_tiles.size())) break;
          m_tiles[static_cast<size_t>(m_focus)]->WantTalk(true);
          DrawCaptions();
          break;
        case 'q':
        case plat::win::kKeyEscape:
          m_quit = true;
          break;
        default:
          break;
      }
      break;
  }
}

bool Viewer::WriteScreenshot(const std::string& path) {
  // Brings the captions up to date with the current states and latest figures before the window is
  // saved.
  DrawCaptions();
  const bool ok = plat::win::SavePng(m_top, path.c_str());
  if (ok)
    std::printf("screenshot %s\n", path.c_str());
  else
    std::fprintf(stderr, "qorview: cannot write %s\n", path.c_str());
  std::fflush(stdout);
  return ok;
}

int Viewer::Run(CCameraMngr* manager, int serverId) {
  // Plain pointers into m_tiles, which keeps ownership. The list of tiles must not change while
  // the watch runs.
  std::vector<Tile*> tiles;
  for (auto& t : m_tiles) tiles.push_back(t.get());
  CameraWatch watch(manager, serverId, tiles);
  watch.Start();

  const auto start = std::chrono::steady_clock::now();
  m_lastFigures = start;
  int shots = 0;
  bool ok = true;
  while (!m_quit) {
    if (!plat::win::PumpEvents(kPumpMs, [this](const plat::win::UiEvent& e) { OnEvent(e); })) m_quit = true;
    const uint64_t presents = plat::win::PresentCount(m_top);
    // NotePresented is only meaningful after a present, so turns in which the count stood still
    // skip it.
    if (presents != m_presents) {
      m_presents = presents;
      for (auto& t : m_tiles) t->NotePresented();
    }
    // Range, sound and talkback that a tile could not hand to a busy player are tried again on
    // each turn.
    for (auto& t : m_tiles) t->ApplyPending();
    const auto now = std::chrono::steady_clock::now();
    const double sinceFigures = std::chrono::duration<double>(now - m_lastFigures).count();
    if (sinceFigures >= 1.0) {
      // The measured time is passed, not a flat second, so the rates stay right when a turn comes
      // late.
      for (size_t i = 0; i < m_tiles.size(); ++i) m_figures[i] = m_tiles[i]->TakeFigures(sinceFigures);
      m_lastFigures = now;
      DrawCaptions();
    }
    const double elapsed = std::chrono::duration<double>(now - start).count();
    // Due times are multiples counted from the start, so delays do not add up. With a shot every
    // 10 seconds and a run of 30, numbered shots fall at 10 and 20; the one at 30 is left to the
    // final screenshot below.
    if (m_args.screenshotEvery > 0 && elapsed >= (shots + 1) * m_args.screenshotEvery &&
        (m_args.seconds == 0 || elapsed < m_args.seconds)) {
      ok = WriteScreenshot(NumberedPath(m_args.screenshot, ++shots)) && ok;
    }
    if (m_args.seconds > 0 && elapsed >= m_args.seconds) break;
  }
  // Also written when the user quits early. The call stands before "&& ok", so it is tried even
  // after an earlier failure, and that failure still decides the exit code.
  if (!m_args.screenshot.empty()) ok = WriteScreenshot(m_args.screenshot) && ok;
  watch.Stop();
  return ok ? 0 : 1;
}

void Viewer::PrintSummary() const {
  std::vector<int> all;
  for (const auto& t : m_tiles) {
    std::vector<int> ages = t->Latencies();
    // Pooled because percentiles of the tiles cannot be combined into one for the whole run.
    all.insert(all.end(), ages.begin(), ages.end());
    std::printf("tile %d camera %d:%d pictures=%" PRIu64 " shown=%" PRIu64 " steady_shown=%.1f%% fps=%.1f latency_ms=%d/%d sound_blocks=%" PRIu64 "\n",
                t->PlayerIndex() + 1, t->Channel().camera, t->Channel().channel, t->Pictures(), t->Shown(),
                t->SteadyShownShare() * 100, t->SteadyFramesPerSecond(), Percentile(ages, 50), Percentile(ages, 99),
                t->SoundBlocks());
  }
  std::printf("latency_ms median=%d p99=%d presented=%zu\n", Percentile(all, 50), Percentile(all, 99), all.size());
  // What the run cost, for comparisons with other players.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User plus system time of the whole process, with seconds and microseconds added apart: 2 s + 1
  // s and 300000 + 400000 us give 3.70.
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("cpu=%.2fs max_rss=%ldKB\n", cpu, usage.ru_maxrss);
}

}  // namespace qorview
