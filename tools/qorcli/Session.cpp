/*
 * Carries one login from connect to release and reads the server's camera directory over it. Open
 * registers free functions with the library before it connects, and these pass calls on to the
 * handlers kept in one process-wide hub. The directory reads build on each other: FindCamera
 * searches AllCameras, which calls Cameras for each group, while Cameras and Channels go through
 * Groups first. Groups and AllCameras keep their first complete result and answer later calls from
 * it. Close empties the hub before it releases the library.
 */
#include "Session.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "ResultText.h"

namespace qorcli {

namespace {

// The library calls plain function pointers; these forward to the current handlers. The lock
// is held during a call so that a handler is never replaced or destroyed while it runs.
struct CallbackHub {
  std::mutex mu;
  RtpHandler rtp;
  AckHandler ack;
  EventHandler event;
};

// There is one hub for the process, so a handler set through one Session replaces the one set
// through another.
CallbackHub& Hub() {
  static CallbackHub hub;
  return hub;
}

// The handler runs with the hub's lock held. It must not call a Set...Handler function, because
// std::mutex cannot be locked twice by the same thread.
void OnRtp(int32_t player, uint8_t* packet, int32_t length) {
  CallbackHub& hub = Hub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (hub.rtp && packet != nullptr && length > 0) hub.rtp(player, packet, length);
}

void OnAck(int32_t id, uint8_t* text, int32_t length) {
  CallbackHub& hub = Hub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (!hub.ack || text == nullptr || length < 0) return;
  // The length bounds the copy, so the text needs no terminator. Line ends are then cut off:
  // "OK\r\n" reaches the handler as "OK", and a zero length arrives as an empty line.
  std::string line(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  hub.ack(id, line);
}

void OnEvent(int32_t id, NET_ENG_EVENT event, void* data) {
  CallbackHub& hub = Hub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (hub.event) hub.event(id, event, data);
}

}  // namespace

Session::~Session() {
  Close();
}

bool Session::Open(const std::string& host, int port, const std::string& user, const std::string& password,
                   int connectType, std::string* error) {
  vn_ = Vennet::GetInstance();
  if (vn_ == nullptr) {
    *error = "cannot start the server link";
    return false;
  }
  vn_->SetRTPStreamSinkFunc(OnRtp);
  vn_->SetQorAckCallbackFunc(OnAck);
  vn_->SetQorEventHandlerFunc(OnEvent);

  tagServerInfo info{};
  const int rc = vn_->Connect(host.c_str(), port, user.c_str(), password.c_str(), &info, connectType);
  // The record carries the password as sent; it has no use here.
  std::memset(info.password, 0, sizeof(info.password));
  if (rc != VN_SUCCESS) {
    *error = ConnectFailureText(rc, host, port, user);
    return false;
  }
  // The record is stored only after a successful login and with its password already wiped, so
  // ServerInfo() does not expose it.
  info_ = info;
  connected_ = true;
  return true;
}

void Session::Close() {
  if (vn_ == nullptr) return;
  // After a refused login vn_ is set but connected_ is false: there is nothing to disconnect, yet
  // the instance must still be released.
  if (connected_) {
    vn_->DisconnectServer(info_.id);
    connected_ = false;
  }
  // Each setter waits for a running callback to end. Later calls find an empty handler and do
  // nothing, so what a handler captured is no longer used once Close returns.
  SetRtpHandler(nullptr);
  SetAckHandler(nullptr);
  SetEventHandler(nullptr);
  Vennet::ReleaseInstance();
  vn_ = nullptr;
}

void Session::SetRtpHandler(RtpHandler handler) {
  std::lock_guard<std::mutex> lock(Hub().mu);
  Hub().rtp = std::move(handler);
}

void Session::SetAckHandler(AckHandler handler) {
  std::lock_guard<std::mutex> lock(Hub().mu);
  Hub().ack = std::move(handler);
}

void Session::SetEventHandler(EventHandler handler) {
  std::lock_guard<std::mutex> lock(Hub().mu);
  Hub().event = std::move(handler);
}

// Needs a successful Open, as it uses vn_ and the server id. A failed read leaves groupsRead_
// false, so the next call asks the server again.
bool Session::Groups(std::vector<tagCameraGroupInfo>* out, std::string* error) {
  if (!groupsRead_) {
    CameraGroupInfoList* list = vn_->GetAllCamerGroupInfoInServer(info_.id);
    if (list == nullptr) {
      *error = "cannot read the camera groups (server not active or transfer failed)";
      return false;
    }
    groups_.clear();
    for (const tagCameraGroupInfo* g : *list) {
      if (g != nullptr) groups_.push_back(*g);
    }
    vn_->DeleteList(list);
    groupsRead_ = true;
  }
  *out = groups_;
  return true;
}

bool Session::Cameras(int32_t groupId, std::vector<tagCameraInfo>* out, std::string* error) {
  std::vector<tagCameraGroupInfo> groups;
  if (!Groups(&groups, error)) return false;
  bool known = false;
  for (const auto& g : groups) known = known || g.id == groupId;
  if (!known) {
    *error = "unknown group " + std::to_string(groupId);
    return false;
  }
  CameraInfoList* list = vn_->GetCameraDetailInfoInGroup(info_.id, groupId);
  if (list == nullptr) {
    *error = "cannot read the cameras of group " + std::to_string(groupId);
    return false;
  }
  out->clear();
  for (const tagCameraInfo* c : *list) {
    if (c != nullptr) out->push_back(*c);
  }
  vn_->DeleteList(list);
  return true;
}

bool Session::AllCameras(std::vector<tagCameraInfo>* out, std::string* error) {
  if (!camerasRead_) {
    std::vector<tagCameraGroupInfo> groups;
    if (!Groups(&groups, error)) return false;
    // Collected in a local list first, so a group that fails halfway leaves no partial directory
    // in cameras_.
    std::vector<tagCameraInfo> all;
    for (const auto& g : groups) {
      std::vector<tagCameraInfo> some;
      if (!Cameras(g.id, &some, error)) return false;
      all.insert(all.end(), some.begin(), some.end());
    }
    cameras_ = std::move(all);
    camerasRead_ = true;
  }
  *out = cameras_;
  return true;
}

bool Session::Channels(int32_t cameraId, std::vector<tagCamChannelInfo>* out, std::string* error) {
  // The channel query is served from the directory that the group read fetched.
  std::vector<tagCameraGroupInfo> groups;
  if (!Groups(&groups, error)) return false;
  CamChannelInfoList* list = vn_->RetrieveCameraChannelInfo(info_.id, cameraId);
  if (list == nullptr) {
    *error = "cannot read the channels of camera " + std::to_string(cameraId);
    return false;
  }
  out->clear();
  for (const tagCamChannelInfo* ch : *list) {
    if (ch != nullptr) out->push_back(*ch);
  }
  vn_->DeleteList(list);
  return true;
}

std::optional<tagCameraInfo> Session::FindCamera(int32_t cameraId, std::string* error) {
  std::vector<tagCameraInfo> cameras;
  if (!AllCameras(&cameras, error)) return std::nullopt;
  for (const auto& c : cameras) {
    // Ids that differ only above bit 15 match: 0x10005 finds camera 5. The first match in group
    // order wins.
    if ((c.id & 0xFFFF) == (cameraId & 0xFFFF)) return c;
  }
  *error = "unknown camera " + std::to_string(cameraId);
  return std::nullopt;
}

}  // namespace qorcli
