// What the information and directory ports serve and the administration requests change: the
// server's description, its groups and cameras (with the states TERMREFRESH notices change),
// users, resources, logic groups and server properties. Every call takes the store's own lock
// briefly; answers are built as bytes under it and sent by the caller.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Wire.h"
#include "qorserver/Simulator.h"

namespace qorsim {

class AdminStore {
 public:
  using Bytes = wire::Bytes;

  // An uploaded user or logic group: its record and the resource ids that came with it.
  struct Upload {
    Bytes record;
    std::vector<uint32_t> resources;
  };
  enum class RecordList { kUsers, kResources, kLogicGroups };

  // Starts over from the configuration (every user may see every camera).
  void Reset(const SimConfig& cfg);

  bool KnowsUser(const std::string& name) const;
  // The configured password or its transform; a record stored with the transform already applied
  // matches a transformed login as it stands.
  bool CheckPassword(const std::string& user, const std::string& given) const;
  bool HasCamera(int cameraId) const;  // low 16 bits
  void SetCameraState(int cameraId, int state);

  // --- Answers of the information port, as sent.
  Bytes ServerInfo() const;
  Bytes GroupRecords() const;                 // count, then the records
  Bytes CameraRecordsOfGroup(int group) const;  // count, then the records
  // The camera's channels as (channel id, name); empty for an unknown camera.
  std::vector<std::pair<int, std::string>> ChannelNames(int cameraId) const;
  Bytes Records(RecordList list) const;        // count, then the records
  Bytes UserResources(const std::string& user) const;  // count, then the ids
  Bytes LogicGroupResources(int group) const;          // count, then the ids
  Bytes ServerProperties() const;
  uint8_t UserRight(const std::string& user) const;  // 0 for an unknown user
  // The directory text the compressed-directory port sends; none for an unknown user.
  std::optional<std::string> DirectoryTextFor(const std::string& user) const;

  // --- Administration requests. add: create when absent (else only modify).
  void PutUser(Upload user, bool add);
  void PutLogicGroup(Upload group, bool add);
  void PutResource(Bytes record, bool add);
  void SetServerProperties(Bytes record);
  void DeleteUser(const std::string& name);
  void DeleteResource(uint32_t id);
  void DeleteLogicGroup(uint32_t id);

 private:
  const Upload* FindUser(const std::string& name) const;  // under mu_

  mutable std::mutex mu_;  // guards everything below
  std::string serverName_;
  int serverState_ = 0;
  std::vector<GroupConfig> groups_;
  std::vector<CameraConfig> cameras_;
  std::vector<Upload> users_;  // 176-byte records: name at 0, password at 132
  std::vector<Bytes> resources_;
  std::vector<Upload> logicGroups_;  // 156-byte records: id at 0
  Bytes serverProperties_;
};

}  // namespace qorsim
