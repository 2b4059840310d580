/*
 * Ties one camera channel to one player and its child window, and measures what the player
 * delivers. Assign loads the player and connects the channel; Release undoes both but keeps the
 * player instance for the next Assign. Calls on the player are made under m_playerLock, while the
 * name and picture time have m_textLock. Place, WantSound and WantTalk only note a wish, which
 * ApplyPending hands over when the lock is free. OnPlayerEvent feeds the counters from which the
 * figures, shares and latencies are worked out.
 */
#include "Tile.h"

#include <chrono>
#include <ctime>

#include "lumora/CameraMngr.h"
#include "lumora/TimeWord.h"
#include "lumora/MediaDataRecord.h"
#include "platform/gdi.h"

namespace qorview {

namespace {

constexpr int kTalkCodecAmr = 1;  // AMR-NB 12.2 kbit/s

// For measuring spans; unlike the wall clock it does not jump when the time is set.
int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Local wall-clock milliseconds of the day: the camera's clock is the same machine's or a
// synchronised one.
int64_t LocalMillisOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms;
}

}  // namespace

Tile::Tile(int playerIndex, qorcli::ChannelRef channel, HWND parent, const TileSettings& settings)
    : m_playerIndex(playerIndex), m_channel(channel), m_settings(settings) {
  m_window = plat::win::CreateChild(parent, 0, 0, 16, 16);
  m_name = "camera " + std::to_string(channel.camera) + (channel.channel != 0 ? ":" + std::to_string(channel.channel) : "");
}

Tile::~Tile() {
  {
    std::lock_guard<std::mutex> g(m_playerLock);
    if (m_loaded) {
      m_player->Stop();
      m_player->Unload();
    }
    // The player goes before the window, because it was given that window and its device context
    // to draw on.
    if (m_player != nullptr) CLumora::releaseInstance(m_playerIndex);
  }
  if (m_window != nullptr) plat::win::DestroyWindow(m_window);
}

bool Tile::Load() {
  std::lock_guard<std::mutex> g(m_playerLock);
  return LoadLocked();
}

// The caller holds m_playerLock. Does nothing when already loaded; after a failure m_loaded stays
// false, so a later call starts over.
bool Tile::LoadLocked() {
  if (m_loaded) return true;
  if (m_player == nullptr) m_player = CLumora::getInstance(m_playerIndex);
  if (m_player == nullptr || m_window == nullptr) {
    m_state = TileState::kNoPlayer;
    return false;
  }
  m_player->SetMode(MP_MODE_LIVE);
  m_player->SetCallbackFunc(&Tile::OnPlayerEvent, this);
  // A negative latency leaves the player's own setting in place.
  if (m_settings.latency >= 0) m_player->SetLantencyTime(m_settings.latency);
  m_player->EnableDDraw(!m_settings.gdi, m_window);
  m_player->SetDisplayHDC(GetDC(m_window));
  m_player->SetVideoAutoScale(true);
  m_player->EnableTextOverlap(true, true);
  m_player->SetOverlapTextContent(Name().c_str());
  GiveRange();
  if (m_player->Load() != 0) {
    m_state = TileState::kNoPlayer;
    return false;
  }
  if (m_player->Start() != 0) {
    m_player->Unload();
    m_state = TileState::kNoPlayer;
    return false;
  }
  m_loaded = true;
  // Loaded with the speaker on so audio frames reach the decoder; muted now unless wanted.
  GiveAudio();
  return true;
}

// Reads the size from the child window, so the window must have been moved first. The caller holds
// m_playerLock.
void Tile::GiveRange() {
  RECT client;
  GetClientRect(m_window, &client);
  m_player->SetDisplayRange(0, 0, client.right, client.bottom);
  if (m_loaded) m_player->RefreshWindow();
  m_rangePending = false;
}

void Tile::Place(const TileArea& area, bool visible) {
  m_area = area;
  plat::win::MoveWindow(m_window, area.picture.x, area.picture.y, area.picture.width, area.picture.height);
  plat::win::ShowWindow(m_window, visible);
  m_rangePending = true;
  ApplyPending();
}

void Tile::WantSound(bool on) {
  // The wish is stored before the flag is raised, so whoever sees the flag also sees the new wish.
  m_soundWanted = on;
  m_audioPending = true;
  ApplyPending();
}

void Tile::WantTalk(bool on) {
  m_talkWanted = on;
  m_audioPending = true;
  ApplyPending();
}

void Tile::ApplyPending() {
  if (!m_rangePending.load() && !m_audioPending.load()) return;
  // Does not wait: while another thread is loading or stopping the player, the flags stay set and
  // a later call does the work.
  std::unique_lock<std::mutex> g(m_playerLock, std::try_to_lock);
  if (!g.owns_lock() || m_player == nullptr) return;
  if (m_rangePending.load()) GiveRange();
  if (m_loaded) GiveAudio();
}

void Tile::GiveAudio() {
  // Cleared before the wishes are read, so a wish that arrives during this call raises the flag
  // again and is not lost.
  m_audioPending = false;
  if (m_soundWanted.load())
    m_player->Speaker_UnMute();
  else
    m_player->Speaker_Mute();
  const bool talking = m_player->GetMicState();
  if (m_talkWanted.load() && !talking) {
    // Talkback needs the camera's session: a tile whose channel is not assigned cannot talk.
    const int rc = m_assigned.load() ? m_player->Mic_UnMute(kTalkCodecAmr) : -3;
    m_talk = rc == 0 ? TalkState::kTalking : TalkState::kRefused;
  } else if (!m_talkWanted.load()) {
    if (talking) m_player->Mic_Mute();
    // A refusal stays on the tile until the next try.
    if (m_talk.load() == TalkState::kTalking) m_talk = TalkState::kOff;
  }
}

bool Tile::Assign(CCameraMngr* manager) {
  {
    // The lock covers only the loading and is free again before the manager is called.
    std::lock_guard<std::mutex> g(m_playerLock);
    if (!LoadLocked()) return false;
  }
  const int rc = manager->AssignPlayer(m_playerIndex, static_cast<int>(m_channel.Word()));
  m_assigned = rc == 0;
  m_state = rc == 0 ? TileState::kPlaying : TileState::kRefused;
  return rc == 0;
}

void Tile::Release(CCameraMngr* manager) {
  // The exchange lets only the first of several Release calls give the channel back, so releasing
  // an unassigned tile is harmless. Player -1 means no player.
  if (m_assigned.exchange(false)) manager->AssignPlayer(-1, static_cast<int>(m_channel.Word()));
  std::lock_guard<std::mutex> g(m_playerLock);
  if (!m_loaded) return;
  m_player->Stop();
  m_player->Unload();
  m_loaded = false;
}

// Rates cover the time since the previous call, so the caller passes that span: 50 pictures and
// 250000 bytes in 2 s give 25 frames/s and 1000 kbit/s.
TileFigures Tile::TakeFigures(double seconds) {
  TileFigures f;
  const uint64_t pictures = m_pictures.load();
  const uint64_t bytes = m_videoBytes.load();
  if (seconds > 0) {
    f.framesPerSecond = static_cast<double>(pictures - m_picturesSeen) / seconds;
    f.kbitPerSecond = static_cast<double>(bytes - m_bytesSeen) * 8.0 / 1000.0 / seconds;
  }
  m_picturesSeen = pictures;
  m_bytesSeen = bytes;
  LumoraStreamStats stats{};
  std::unique_lock<std::mutex> g(m_playerLock, std::try_to_lock);
  if (g.owns_lock() && m_loaded && m_player->GetStreamStats(&stats) == 0) {
    m_lost = stats.lost;
    m_repaired = stats.xorRepaired + stats.rsRebuilt;
  }
  // While the player is busy or unloaded the figures of its last run stand.
  f.lost = m_lost;
  f.repaired = m_repaired;
  return f;
}

void Tile::NotePresented() {
  if (m_settings.gdi) {
    // In GDI mode there is only a flag, so several pictures arriving between two calls count as
    // one shown.
    if (!m_newestUnpresented.exchange(false)) return;
    ++m_shown;
  } else {
    const uint64_t presented = plat::win::PicturesPresented(m_window);
    if (presented <= m_presentedSeen) return;
    m_shown += presented - m_presentedSeen;
    m_presentedSeen = presented;
  }
  // Marks where the steady phase begins; SteadyShownShare ignores pictures that came before it.
  if (m_picturesAtFirstShown == 0) m_picturesAtFirstShown = m_pictures.load();
  
  constexpr int64_t kDayMs = 24 * 3600000LL;
  const int64_t frameMs = timeword::MillisOfDay(m_newestTime.load(), m_newestDate.load());
  // Adding a day before the remainder carries the age over midnight: a frame from 23:59:59.900
  // seen at 00:00:00.100 is 200 ms old.
  int64_t age = (LocalMillisOfDay() - frameMs + kDayMs) % kDayMs;
  // A frame a little ahead of this clock reads as almost a day old; such ages are not kept.
  if (age < kDayMs / 2) m_latencies.push_back(static_cast<int>(age));
}

double Tile::SteadyShownShare() const {
  if (m_shown == 0) return 0;
  const uint64_t since = m_pictures.load() - m_picturesAtFirstShown;
  // The first shown picture is the starting point and is left out of both counts: 91 shown with
  // 100 arrived since gives 90 / 100 = 0.9. The cap holds the share at 1.
  return since == 0 ? 1.0 : std::min(1.0, static_cast<double>(m_shown - 1) / static_cast<double>(since));
}

double Tile::SteadyFramesPerSecond() const {
  const uint64_t pictures = m_pictures.load();
  const double span = static_cast<double>(m_lastPictureUs.load() - m_firstPictureUs.load()) / 1e6;
  if (pictures < 2 || span <= 0) return 0;
  // n pictures span n - 1 intervals: 101 pictures over 4 s make 25 per second.
  return static_cast<double>(pictures - 1) / span;
}

std::string Tile::PictureTime() {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_pictureTime;
}

std::string Tile::Name() {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_name;
}

void Tile::SetName(const std::string& name) {
  {
    std::lock_guard<std::mutex> g(m_textLock);
    // CameraWatch passes the listed name on each pass that has a directory, so an unchanged one
    // ends here without touching the player.
    if (name.empty() || name == m_name) return;
    m_name = name;
  }
  // Taken only after m_textLock is released. LoadLocked takes the two locks the other way round,
  // through Name(), so holding both here could deadlock.
  std::lock_guard<std::mutex> g(m_playerLock);
  if (m_loaded) m_player->SetOverlapTextContent(name.c_str());
}

// Takes only m_textLock, so it does not wait for a thread that holds m_playerLock during a load or
// stop.
void Tile::OnPlayerEvent(MP_ENG_EVENT event, int, void* data, void* user) {
  if (event != MP_EVENT_DATA || data == nullptr) return;
  auto* tile = static_cast<Tile*>(user);
  const auto* record = static_cast<const MediaDataRecord*>(data);
  if (record->kind == kDataVideoFrame) {
    tile->m_videoBytes += record->length;
  } else if (record->kind == kDataPcm) {
    ++tile->m_soundBlocks;
  } else if (record->kind == kDataPicture && record->data != nullptr) {
    ++tile->m_pictures;
    const int64_t nowUs = SteadyMicros();
    int64_t unset = 0;
    // Succeeds only while the value is still 0, so the time of the first picture is kept.
    tile->m_firstPictureUs.compare_exchange_strong(unset, nowUs);
    tile->m_lastPictureUs = nowUs;
    tile->m_newestTime = record->timeWord;
    tile->m_newestDate = record->dateWord;
    // Raised after the time and date are stored, so NotePresented in GDI mode finds them in place
    // when it sees the flag.
    tile->m_newestUnpresented = true;
    const auto* picture = static_cast<const PictureDescription*>(record->data);
    std::lock_guard<std::mutex> g(tile->m_textLock);
    tile->m_pictureTime = picture->timeText != nullptr ? picture->timeText : "";
  }
}

}  // namespace qorview
