// One logged-in session with a Qor server through the server link facade: start-up, the
// callbacks, login, directory reads with the library's own list release, and tear-down.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vennet/Vennet.h"
#include "vennet/VennetTypes.h"

namespace qorcli {

using RtpHandler = std::function<void(int32_t player, const uint8_t* packet, int32_t length)>;
using AckHandler = std::function<void(int32_t id, const std::string& text)>;
using EventHandler = std::function<void(int32_t id, NET_ENG_EVENT event, void* data)>;

class Session {
 public:
  Session() = default;
  ~Session();  // Close()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the server link, registers the callbacks and logs in. On failure returns false with
  // a one-line reason; the library is released again by Close.
  bool Open(const std::string& host, int port, const std::string& user, const std::string& password,
            int connectType, std::string* error);
  // Disconnects and releases the server link (idempotent).
  void Close();

  Vennet* Link() { return vn_; }
  int32_t ServerId() const { return info_.id; }
  const tagServerInfo& ServerInfo() const { return info_; }

  // Handlers run on the server link's task thread; replacing one waits for a running call.
  void SetRtpHandler(RtpHandler handler);
  void SetAckHandler(AckHandler handler);
  void SetEventHandler(EventHandler handler);

  // Directory reads. Each copies the records and frees the library's list with its own utility.
  bool Groups(std::vector<tagCameraGroupInfo>* out, std::string* error);
  // Reads the groups first when they have not been read (the camera query needs them).
  bool Cameras(int32_t groupId, std::vector<tagCameraInfo>* out, std::string* error);
  bool AllCameras(std::vector<tagCameraInfo>* out, std::string* error);
  bool Channels(int32_t cameraId, std::vector<tagCamChannelInfo>* out, std::string* error);
  // The camera with this id (compared in its low 16 bits), reading the directory when needed;
  // nullopt with *error when unknown or unreadable.
  std::optional<tagCameraInfo> FindCamera(int32_t cameraId, std::string* error);

 private:
  Vennet* vn_ = nullptr;
  bool connected_ = false;
  bool groupsRead_ = false;
  std::vector<tagCameraGroupInfo> groups_;
  bool camerasRead_ = false;
  std::vector<tagCameraInfo> cameras_;
  tagServerInfo info_{};
};

}  // namespace qorcli
