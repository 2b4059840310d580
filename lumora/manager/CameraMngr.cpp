// The camera manager's instance, server connections and directory retrieval.
#include "lumora/CameraMngr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "log/PlayerLog.h"
#include "manager/LinkCallbacks.h"
#include "manager/LiveList.h"
#include "vennet/Vennet.h"

namespace camlist {

std::list<_CAM_INFO>& Live() {
  // Outlives the manager: link callbacks may still look at it while the process exits.
  static auto* live = new std::list<_CAM_INFO>;
  return *live;
}

// Copies up to the first NUL or the smallest of the three limits, and terminates the result
// whenever dst has room for a byte. The source needs no terminator: a full 32-byte field copied
// into 64 bytes with maxChars 63 has limit 32, so the NUL lands at index 32. A null source gives
// an empty string.
void CopyText(char* dst, size_t dstSize, const char* src, size_t srcSize, size_t maxChars) {
  if (dstSize == 0) return;
  size_t n = 0;
  const size_t limit = std::min({srcSize, maxChars, dstSize - 1});
  if (src != nullptr)
    while (n < limit && src[n] != '\0') ++n;
  if (n > 0) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace camlist

namespace {

CCameraMngr* gInstance = nullptr;
// Guards the making and deleting of the manager, not its use: a pointer from getInstance is
// invalid once releaseInstance has run.
std::mutex gInstanceLock;

// Connects never overlap.
std::mutex& ConnectLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void FillServer(_CAM_SERVER_INFO* out, const tagServerInfo& s) {
  if (out == nullptr) return;
  out->serverId = s.id;
  camlist::CopyText(out->name, sizeof(out->name), s.name, sizeof(s.name), sizeof(out->name) - 1);
  camlist::CopyText(out->ip, sizeof(out->ip), s.ip, sizeof(s.ip), sizeof(out->ip) - 1);
  out->port = s.port;
  out->state = s.state;
}

// Leaves the players array alone, so the same function serves new entries, whose players the
// caller sets to -1, and live entries that are being refreshed.
void FillCamera(_CAM_INFO& e, const tagCameraInfo& c, int serverId) {
  e.cameraId = c.id;
  std::snprintf(e.idText, sizeof(e.idText), "%d", c.id);
  camlist::CopyText(e.ipAddr, sizeof(e.ipAddr), c.ip, sizeof(c.ip), 31);
  camlist::CopyText(e.name, sizeof(e.name), c.name, sizeof(c.name), 63);
  e.groupId = c.groupId;
  e.serverId = serverId;
  e.offline = c.state;
}

}  // namespace

// The constructor runs with gInstanceLock held, and that mutex is not recursive, so nothing the
// constructor calls on this thread may come back to getInstance. A link callback on another thread
// waits here until the manager is complete.
CCameraMngr* CCameraMngr::getInstance() {
  std::lock_guard<std::mutex> g(gInstanceLock);
  if (gInstance == nullptr) gInstance = new CCameraMngr();
  return gInstance;
}

void CCameraMngr::releaseInstance() {
  std::lock_guard<std::mutex> g(gInstanceLock);
  delete gInstance;
  gInstance = nullptr;
}

void CCameraMngr::Exit() {
  // The run-time's exit-time clean-up belongs to process exit on this platform; nothing is
  // torn down early here.
}

CCameraMngr::CCameraMngr() {
  // The list outlives each manager, so a new one would otherwise start with the cameras of the one
  // before.
  camlist::Live().clear();
  CLumora::StartNetService();
  Vennet* link = Vennet::GetInstance();
  link->SetQorAckCallbackFunc(&CameraLinkCallbacks::Ack);
  link->SetQorEventHandlerFunc(&CameraLinkCallbacks::Event);
}

CCameraMngr::~CCameraMngr() {
  CLumora::StopNetService();
}

int CCameraMngr::SetCallbackFunc(MP_ENG_CALLBACK callback, void* user) {
  std::lock_guard<std::mutex> lock(m_callbackLock);
  m_user = user;
  m_callback = callback;
  return 0;
}

// The client is called after the lock is released, so it may call SetCallbackFunc from inside its
// callback.
void CCameraMngr::EventHandler(MP_ENG_EVENT event, int index, void* data) {
  // The pair is taken together, so a change of handler never calls one with the other's data.
  MP_ENG_CALLBACK callback = nullptr;
  void* user = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_callbackLock);
    callback = m_callback;
    user = m_user;
  }
  if (callback != nullptr) callback(event, index, data, user);
}

// Translates the link's result into the client's codes. A duplicate connection returns -8 but
// still fills out, so the caller learns which server it already has; on the other failures out is
// left untouched.
int CCameraMngr::ConnectServer(const char* ip, int port, const char* user, const char* password,
                               _CAM_SERVER_INFO* out, int proto) {
  std::lock_guard<std::mutex> g(ConnectLock());
  tagServerInfo record{};
  const int r = Vennet::GetInstance()->Connect(ip, port, user, password, &record, proto);
  switch (r) {
    case VN_SUCCESS:
      FillServer(out, record);
      return 0;
    case VN_DUPLICATE:
      FillServer(out, record);
      return -8;
    case VN_AUTHFAIL:
      return -4;
    case VN_FAIL:
      return -7;
    default:
      return -1;
  }
}

int CCameraMngr::DisconnectServer(int serverId) {
  return Vennet::GetInstance()->DisconnectServer(serverId) == 0 ? 0 : -1;
}

// Returns the number of entries and passes ownership of the array to the caller, who frees it with
// FreeCamGroupArray. No answer, an empty answer and lack of memory all give 0 with a null array.
// The link's own list goes back through DeleteList on every path that received one.
int CCameraMngr::RetrieveCamGroupArrayFromServer(int serverId, _CAM_GROUP_INFO** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  Vennet* link = Vennet::GetInstance();
  CameraGroupInfoList* groups = link->GetAllCamerGroupInfoInServer(serverId);
  if (groups == nullptr) return 0;
  const int count = static_cast<int>(groups->size());
  if (count == 0) {
    link->DeleteList(groups);
    return 0;
  }
  auto* array = new (std::nothrow) _CAM_GROUP_INFO[count]();
  if (array == nullptr) {
    link->DeleteList(groups);
    return 0;
  }
  int i = 0;
  for (const tagCameraGroupInfo* g : *groups) {
    _CAM_GROUP_INFO& e = array[i++];
    e.groupId = g->id;
    camlist::CopyText(e.name, sizeof(e.name), g->name, sizeof(g->name), 63);
    e.serverId = g->serverId;
    e.state = g->state;
  }
  link->DeleteList(groups);
  *out = array;
  return count;
}

// Builds the caller's array and brings the live list in line with the answer. Suppose the group
// holds live cameras 10 and 11 and the answer names 10 and 12: both live entries are marked -1, 10
// takes its reported state, 12 is appended, and 11, still at -1, is removed. An empty or missing
// answer returns before the live list is touched.
int CCameraMngr::RetrieveCamArrayFromServer(int serverId, int groupId, _CAM_INFO** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  Vennet* link = Vennet::GetInstance();
  CameraInfoList* cameras = link->GetCameraDetailInfoInGroup(serverId, groupId);
  if (cameras == nullptr) return 0;
  const int count = static_cast<int>(cameras->size());
  if (count == 0) {
    link->DeleteList(cameras);
    return 0;
  }
  auto* array = new (std::nothrow) _CAM_INFO[count]();
  if (array == nullptr) {
    link->DeleteList(cameras);
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::list<_CAM_INFO>& live = camlist::Live();
    // Entries the answer does not confirm are dropped at the end.
    for (_CAM_INFO& e : live)
      if (e.groupId == groupId && e.serverId == serverId) e.offline = -1;
    int i = 0;
    for (const tagCameraInfo* c : *cameras) {
      _CAM_INFO& e = array[i++];
      // The returned entries show no players, even for a camera whose live entry has some.
      for (int& p : e.players) p = -1;
      FillCamera(e, *c, serverId);
      auto found = live.end();
      for (auto it = live.begin(); it != live.end(); ++it) {
        // Matches by camera id alone, so an entry added by a join event, which has no group or
        // server yet, is completed instead of listed twice.
        if (it->cameraId == e.cameraId) {
          found = it;
          break;
        }
      }
      if (found == live.end()) {
        live.push_back(e);
        continue;
      }
      FillCamera(*found, *c, serverId);  // its players stay
      // By now offline holds the state just reported; a camera with a nonzero state loses its
      // player assignments.
      if (found->offline != 0)
        for (int& p : found->players) p = -1;
    }
    live.remove_if([groupId](const _CAM_INFO& e) { return e.groupId == groupId && e.offline == -1; });
  }
  link->DeleteList(cameras);
  *out = array;
  return count;
}

int CCameraMngr::RetrieveCamChannelArrayFromServer(int serverId, int cameraId, _CAM_CHANNEL_INFO** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  Vennet* link = Vennet::GetInstance();
  CamChannelInfoList* channels = link->RetrieveCameraChannelInfo(serverId, cameraId);
  if (channels == nullptr) return 0;
  const int count = static_cast<int>(channels->size());
  if (count == 0) {
    link->DeleteList(channels);
    return 0;
  }
  auto* array = new (std::nothrow) _CAM_CHANNEL_INFO[count]();
  if (array == nullptr) {
    link->DeleteList(channels);
    return 0;
  }
  int i = 0;
  for (const tagCamChannelInfo* c : *channels) {
    _CAM_CHANNEL_INFO& e = array[i++];
    e.channelId = c->channelId;
    e.cameraId = cameraId;
    camlist::CopyText(e.name, sizeof(e.name), c->name, sizeof(c->name), 63);
    // The live list is not consulted here, so a channel reads as unassigned even while a player
    // shows it.
    e.player = -1;
  }
  link->DeleteList(channels);
  *out = array;
  return count;
}

// Empties the list first, so it stays empty when nothing could be retrieved; the camera and
// channel versions append to what the caller's list holds. -6 stands for a null list as well as
// for no entries.
int CCameraMngr::RetrieveCamGroupListFromServer(int serverId, std::list<_CAM_GROUP_INFO>* list) {
  if (list == nullptr) return -6;
  list->clear();
  _CAM_GROUP_INFO* array = nullptr;
  const int count = RetrieveCamGroupArrayFromServer(serverId, &array);
  // A count of 0 comes with a null array, so there is nothing to free on this path.
  if (count == 0) return -6;
  list->insert(list->end(), array, array + count);
  FreeCamGroupArray(array);
  return 0;
}

int CCameraMngr::RetrieveCamListFromServer(int serverId, int groupId, std::list<_CAM_INFO>* list) {
  if (list == nullptr) return -6;
  _CAM_INFO* array = nullptr;
  const int count = RetrieveCamArrayFromServer(serverId, groupId, &array);
  if (count == 0) return -6;
  list->insert(list->end(), array, array + count);
  FreeCamArray(array);
  return 0;
}

int CCameraMngr::RetrieveCamChannelListFromServer(int serverId, int cameraId,
                                                  std::list<_CAM_CHANNEL_INFO>* list) {
  if (list == nullptr) return -6;
  _CAM_CHANNEL_INFO* array = nullptr;
  const int count = RetrieveCamChannelArrayFromServer(serverId, cameraId, &array);
  if (count == 0) return -6;
  list->insert(list->end(), array, array + count);
  FreeCamChannelArray(array);
  return 0;
}

void CCameraMngr::FreeCamGroupList(std::list<_CAM_GROUP_INFO>& list) {
  list.clear();
}
void CCameraMngr::FreeCamGroupArray(_CAM_GROUP_INFO* array) {
  delete[] array;
}
void CCameraMngr::FreeCamList(std::list<_CAM_INFO>& list) {
  list.clear();
}
void CCameraMngr::FreeCamArray(_CAM_INFO* array) {
  delete[] array;
}
void CCameraMngr::FreeCamChannelList(std::list<_CAM_CHANNEL_INFO>& list) {
  list.clear();
}
void CCameraMngr::FreeCamChannelArray(_CAM_CHANNEL_INFO* array) {
  delete[] array;
}

// Returns with m_lock held. The same thread must call ReleaseLiveCameras once for each call, since
// the recursive lock counts them, and must not use the reference afterwards.
std::list<_CAM_INFO>& CCameraMngr::GetLiveCameras() {
  m_lock.lock();
  return camlist::Live();
}

void CCameraMngr::ReleaseLiveCameras() {
  m_lock.unlock();
}

// The copy is made before the guard unlocks, so the caller can walk it at leisure, but changes to
// it do not reach the live list.
std::list<_CAM_INFO> CCameraMngr::GetLiveCamerasAndRelease() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return camlist::Live();
}
