// Command replies and server-link events, translated for the client.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "log/PlayerLog.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "lumora/MediaDataRecord.h"
#include "manager/LinkCallbacks.h"
#include "manager/LiveList.h"
#include "player/EngineState.h"
#include "protocol/LumoraProto.h"

namespace {

constexpr int kAckBufferSize = 1024;
constexpr int kMaxUartBytes = 2000;

}  // namespace

void CameraLinkCallbacks::Ack(int32_t channelWord, uint8_t* text, int32_t length) {
  // The longest reply taken is 1023 bytes, which leaves one byte for the terminator added below; a
  // reply of 1024 bytes is dropped whole.
  if (text == nullptr || length < 0 || length > kAckBufferSize - 1) return;
  char reply[kAckBufferSize];
  std::memcpy(reply, text, static_cast<size_t>(length));
  reply[length] = '\0';
  // Trims the line ending for the log only; the client gets the reply with its CR LF.
  int shown = length;
  while (shown > 0 && (reply[shown - 1] == '\r' || reply[shown - 1] == '\n')) --shown;
  PlayerLogWrite(1, "ACK Message from camera channel = %d, Msg = %.*s", channelWord, shown, reply);
  CCameraMngr::getInstance()->EventHandler(MP_EVENT_ACK, channelWord, reply);
}

void CameraLinkCallbacks::Event(int32_t id, NET_ENG_EVENT event, void* data) {
  CCameraMngr* m = CCameraMngr::getInstance();
  PlayerLogWrite(2, "Qor Event Handler channel = %d, event = %d", id, static_cast<int>(event));
  switch (event) {
    case NET_EVENT_CAMJOIN:
      PlayerLogWrite(1, "Camera Join event, channel = %d", id);
      // The camera is listed before the client hears of it, so a look-up made from the callback
      // already finds it. The event is raised even when the camera was listed before.
      m->OnCameraJoin(id, static_cast<const char*>(data));
      m->EventHandler(MP_EVENT_CAMJOIN, id, nullptr);
      break;
    case NET_EVENT_CAMEXIT:
      PlayerLogWrite(1, "Camera Exit event, channel = %d", id);
      // No client event is raised here because OnCameraExit does it itself, and only for a camera
      // in the live list.
      m->OnCameraExit(id);
      break;
    case NET_EVENT_SERVERLOST:
      m->EventHandler(MP_EVENT_SERVERLOST, id, nullptr);
      break;
    case NET_EVENT_ALARM:
      m->EventHandler(MP_EVENT_ALARM, id, data);
      break;
    case NET_EVENT_MOTION:
      m->EventHandler(MP_EVENT_MOTION, id, data);
      break;
    case NET_EVENT_DISKOK:
      m->EventHandler(MP_EVENT_DISKOK, id, data);
      break;
    case NET_EVENT_DISKFULL:
      m->EventHandler(MP_EVENT_DISKFULL, id, data);
      break;
    case NET_EVENT_UARTDATA:
      m->OnUartData(id, static_cast<const char*>(data));
      break;
    default:
      break;
  }
  PlayerLogWrite(2, "Finish Qor Event Handler channel = %d, event = %d", id, static_cast<int>(event));
}

// A listed camera is only set back online and keeps its name, group and players. An unknown one is
// added with empty name, group 0 and server 0, which a later directory retrieval fills in by
// camera id.
void CCameraMngr::OnCameraJoin(int channelWord, const char* address) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::list<_CAM_INFO>& live = camlist::Live();
  for (_CAM_INFO& e : live) {
    if (e.cameraId == channelWord) {
      if (e.offline != 0) e.offline = 0;
      return;
    }
  }
  _CAM_INFO e{};
  e.cameraId = channelWord;
  std::snprintf(e.idText, sizeof(e.idText), "%d", channelWord);
  const size_t addressSize = address != nullptr ? std::strlen(address) : 0;
  camlist::CopyText(e.ipAddr, sizeof(e.ipAddr), address, addressSize, sizeof(e.ipAddr) - 1);
  // -1 means no player; the zeros left by the initialisation would name player 0.
  for (int& p : e.players) p = -1;
  live.push_back(e);
}

// The list lock is held just for the search, so neither the player's reset nor the client's
// callback runs under it. The player is reset before the client is told.
void CCameraMngr::OnCameraExit(int channelWord) {
  bool known = false;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (const _CAM_INFO& e : camlist::Live()) known = known || e.cameraId == channelWord;
  }
  if (!known) return;
  if (engine::PlayerInUse p(GetLinkPlayer(channelWord)); p) p->Reset();
  EventHandler(MP_EVENT_CAMEXIT, channelWord, nullptr);
}

// Hands the decoded bytes first to the player showing the channel, if there is one, and then to
// the manager's own callback. Both get the same record, which points into this stack buffer, so a
// receiver must copy what it wants to keep. Null text is still delivered, as a record of length 0.
void CCameraMngr::OnUartData(int channelWord, const char* escaped) {
  char bytes[kMaxUartBytes];
  int length = 0;
  if (escaped != nullptr) {
    // Unescaping never lengthens the text; the input is cut so the output fits.
    const int inLength = static_cast<int>(strnlen(escaped, kMaxUartBytes));
    length = LumoraProto::ProtoUnescape(escaped, inLength, bytes, 1);
  }
  MediaDataRecord record;
  record.kind = kDataSerial;
  record.data = bytes;
  record.length = static_cast<uint32_t>(length);
  if (engine::PlayerInUse p(GetLinkPlayer(channelWord)); p) p->EventHandler(MP_EVENT_DATA, &record);
  EventHandler(MP_EVENT_DATA, channelWord, &record);
}
