// Which player shows which camera channel: assignment through the server link and the look-up.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "components/MediaComponent.h"
#include "log/PlayerLog.h"
#include "lumora/CameraMngr.h"
#include "manager/LiveList.h"
#include "lumora/Lumora.h"
#include "receiver/StreamReceiver.h"
#include "vennet/Vennet.h"

using camlist::CameraOf;
using camlist::HasSlot;
using camlist::SameCamera;
using camlist::SlotOf;

int CCameraMngr::AssignOnServer(int channelWord, int playerIndex) {
  PlayerLogWrite(2, "Qor Assign Player channel = %d, player = %d", channelWord, playerIndex);
  const int r = Vennet::GetInstance()->QorAssignPlayer(channelWord, playerIndex);
  PlayerLogWrite(2, "Qor Assign Player Finished channel = %d, player = %d", channelWord, playerIndex);
  return r;
}

void CCameraMngr::SetLiveSlot(int camera, int slot, int playerIndex) {
  if (!HasSlot(slot)) return;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (_CAM_INFO& e : camlist::Live()) {
    if (SameCamera(e, camera)) {
      e.players[slot] = playerIndex;
      return;
    }
  }
}

int CCameraMngr::AssignPlayer(int playerIndex, int channelWord) {
  const int camera = CameraOf(channelWord);
  const int slot = SlotOf(channelWord);
  // Work on a copy: the server dialogue below may take seconds and never runs under the lock.
  std::list<_CAM_INFO> copy = GetLiveCamerasAndRelease();
  PlayerLogWrite(2, "Assign player, camera device = %d channel = %d, player index = %d", camera, slot,
                 playerIndex);

  bool found = false;
  _CAM_INFO entry{};
  if (channelWord != -1 && HasSlot(slot)) {
    // Already shown by this player: nothing to do, the server is not asked.
    for (const _CAM_INFO& e : copy)
      if (SameCamera(e, camera) && e.players[slot] == playerIndex) return 0;

    for (_CAM_INFO& e : copy) {
      if (!SameCamera(e, camera)) {
        // The player shows another camera in this slot: that stream ends here so the former
        // camera does not keep naming a player that no longer shows it.
        if (playerIndex != -1 && e.players[slot] == playerIndex) {
          AssignOnServer((slot << 16) | (e.cameraId & 0xFFFF), -1);
          e.players[slot] = -1;
          SetLiveSlot(e.cameraId & 0xFFFF, slot, -1);
        }
        continue;
      }
      // This camera's channel, shown by another player or by none: end that stream first.
      const int former = e.players[slot];
      AssignOnServer(channelWord, -1);
      if (CLumora* p = CLumora::getInstance(former)) {
        p->Reset();
        p->SetCameraSession(-1);
        p->m_cameraName[0] = '\0';
      }
      e.players[slot] = -1;
      SetLiveSlot(camera, slot, -1);

      e.players[slot] = playerIndex;
      SetLiveSlot(camera, slot, playerIndex);
      if (!found) {
        entry = e;
        found = true;
      }
    }
  }

  // The player is flushed before the server starts the new stream: a flush after the start would
  // throw away the stream's first frames, its key frame among them.
  CLumora* player = CLumora::getInstance(playerIndex);
  auto flush = [player] {
    player->Reset();
    if (CStreamReceiver* receiver = player->m_receiver.load()) receiver->SendCommand(kCmdReset, 0);
  };
  if (player != nullptr && channelWord != -1) flush();

  const int r = AssignOnServer(channelWord, playerIndex);
  if (r != 0 && channelWord != -1) {
    PlayerLogWrite(4, "Assign player error, camera channel = %d, player index = %d", channelWord,
                   playerIndex);
    SetLiveSlot(camera, slot, -1);
    return -1;
  }

  if (player == nullptr) {
    PlayerLogWrite(4, "Assign player failed, not found player, player index = %d", playerIndex);
    return 0;
  }
  if (channelWord == -1) flush();
  player->SetCameraSession(channelWord);
  player->EnableTextOverlap(player->m_showText, player->m_showTime);
  if (found) {
    player->SetOverlapTextContent(entry.name);
    std::snprintf(player->m_cameraName, sizeof(player->m_cameraName), "%s", entry.name);
  }
  return 0;
}

int CCameraMngr::GetLinkPlayer(int channelWord) {
  const int camera = CameraOf(channelWord);
  const int slot = SlotOf(channelWord);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const _CAM_INFO& e : camlist::Live()) {
    if (SameCamera(e, camera)) return HasSlot(slot) ? e.players[slot] : -1;
  }
  return -1;
}
