#include "info/AdminStore.h"

#include <algorithm>

namespace qorsim {

namespace {

using Bytes = wire::Bytes;

std::string UserName(const AdminStore::Upload& u) {
  return wire::GetText(&u.record[0], 32);
}

void AppendLe32(Bytes* out, uint32_t v) {
  const size_t at = out->size();
  out->resize(at + 4);
  wire::PutLe32(out->data() + at, v);
}

Bytes IdList(const std::vector<uint32_t>& ids) {
  Bytes out;
  AppendLe32(&out, static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) AppendLe32(&out, id);
  return out;
}

}  // namespace

void AdminStore::Reset(const SimConfig& cfg) {
  std::lock_guard<std::mutex> lock(mu_);
  serverName_ = cfg.serverName;
  serverState_ = cfg.serverState;
  groups_ = cfg.groups;
  cameras_ = cfg.cameras;
  users_.clear();
  resources_.clear();
  logicGroups_.clear();
  std::vector<uint32_t> allCameras;
  for (const CameraConfig& c : cfg.cameras) allCameras.push_back(static_cast<uint32_t>(c.id));
  int userId = 1;
  for (const UserConfig& u : cfg.users) {
    Upload au;
    au.record.assign(wire::kUserSize, 0);
    wire::PutText(&au.record[0], 32, u.name);
    wire::PutText(&au.record[wire::kUserPasswordOffset], 33, u.password);
    wire::PutLe32(&au.record[168], 1);  // right level
    wire::PutLe32(&au.record[172], static_cast<uint32_t>(userId++));
    au.resources = allCameras;
    users_.push_back(std::move(au));
  }
  for (const CameraConfig& c : cfg.cameras) {
    Bytes r(wire::kResourceSize, 0);
    wire::PutLe32(&r[0], static_cast<uint32_t>(c.id));
    wire::PutText(&r[4], 64, c.name);
    wire::PutText(&r[68], 100, c.desc);
    wire::PutLe32(&r[168], static_cast<uint32_t>(c.state));
    resources_.push_back(std::move(r));
  }
  for (const GroupConfig& g : cfg.groups) {
    Upload lg;
    lg.record.assign(wire::kLogicGroupSize, 0);
    wire::PutLe32(&lg.record[0], static_cast<uint32_t>(g.id));
    wire::PutText(&lg.record[4], 50, g.name);
    wire::PutText(&lg.record[54], 100, g.desc);
    for (const CameraConfig& c : cfg.cameras) {
      if (c.groupId == g.id) lg.resources.push_back(static_cast<uint32_t>(c.id));
    }
    logicGroups_.push_back(std::move(lg));
  }
  serverProperties_.assign(wire::kServerPropSize, 0);
  wire::PutText(&serverProperties_[0], 50, cfg.serverName);
  wire::PutLe32(&serverProperties_[52], static_cast<uint32_t>(cfg.serverState));
}

const AdminStore::Upload* AdminStore::FindUser(const std::string& name) const {
  for (const Upload& u : users_) {
    if (UserName(u) == name) return &u;
  }
  return nullptr;
}

bool AdminStore::KnowsUser(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  return FindUser(name) != nullptr;
}

bool AdminStore::CheckPassword(const std::string& user, const std::string& given) const {
  std::string stored;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Upload* u = FindUser(user);
    if (u == nullptr) return false;
    stored = wire::GetText(&u->record[wire::kUserPasswordOffset], 33);
  }
  return given == stored || given == TransformPassword(stored);
}

bool AdminStore::HasCamera(int cameraId) const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::any_of(cameras_.begin(), cameras_.end(),
                     [&](const CameraConfig& c) { return c.id == (cameraId & 0xFFFF); });
}

void AdminStore::SetCameraState(int cameraId, int state) {
  if (state != 0 && state != 1) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (CameraConfig& c : cameras_) {
    if (c.id == (cameraId & 0xFFFF)) c.state = state;
  }
}

Bytes AdminStore::ServerInfo() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wire::ServerInfo(serverName_, serverState_);
}

Bytes AdminStore::GroupRecords() const {
  std::lock_guard<std::mutex> lock(mu_);
  Bytes b;
  AppendLe32(&b, static_cast<uint32_t>(groups_.size()));
  for (const GroupConfig& g : groups_) wire::AppendGroupRecord(&b, g, 0);
  return b;
}

Bytes AdminStore::CameraRecordsOfGroup(int group) const {
  Bytes records;
  uint32_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const CameraConfig& c : cameras_) {
      if (c.groupId != group) continue;
      wire::AppendCameraRecord(&records, c);
      ++n;
    }
  }
  Bytes b;
  AppendLe32(&b, n);
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

std::vector<std::pair<int, std::string>> AdminStore::ChannelNames(int cameraId) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<int, std::string>> out;
  for (const CameraConfig& c : cameras_) {
    if (c.id != (cameraId & 0xFFFF)) continue;
    for (const ChannelConfig& ch : c.channels) out.emplace_back(ch.id, ch.name);
    break;
  }
  return out;
}

Bytes AdminStore::Records(RecordList list) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<const Bytes*> recs;
  if (list == RecordList::kUsers) {
    for (const Upload& u : users_) recs.push_back(&u.record);
  } else if (list == RecordList::kResources) {
    for (const Bytes& r : resources_) recs.push_back(&r);
  } else {
    for (const Upload& g : logicGroups_) recs.push_back(&g.record);
  }
  Bytes b;
  AppendLe32(&b, static_cast<uint32_t>(recs.size()));
  for (const Bytes* rec : recs) b.insert(b.end(), rec->begin(), rec->end());
  return b;
}

Bytes AdminStore::UserResources(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Upload* u = FindUser(user);
  return IdList(u != nullptr ? u->resources : std::vector<uint32_t>());
}

Bytes AdminStore::LogicGroupResources(int group) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<uint32_t> ids;
  for (const Upload& g : logicGroups_) {
    if (static_cast<int>(wire::GetLe32(&g.record[0])) == group) ids = g.resources;
  }
  return IdList(ids);
}

Bytes AdminStore::ServerProperties() const {
  std::lock_guard<std::mutex> lock(mu_);
  return serverProperties_;
}

uint8_t AdminStore::UserRight(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Upload* u = FindUser(user);
  return u != nullptr ? static_cast<uint8_t>(wire::GetLe32(&u->record[168])) : 0;
}

std::optional<std::string> AdminStore::DirectoryTextFor(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (FindUser(user) == nullptr) return std::nullopt;
  return wire::DirectoryText(groups_, cameras_);
}

void AdminStore::PutUser(Upload user, bool add) {
  const std::string name = UserName(user);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(users_.begin(), users_.end(), [&](const Upload& x) { return UserName(x) == name; });
  if (it != users_.end()) {
    *it = std::move(user);
  } else if (add && !name.empty()) {
    users_.push_back(std::move(user));
  }
}

void AdminStore::PutLogicGroup(Upload group, bool add) {
  const uint32_t id = wire::GetLe32(&group.record[0]);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(logicGroups_.begin(), logicGroups_.end(),
                         [&](const Upload& x) { return wire::GetLe32(&x.record[0]) == id; });
  if (it != logicGroups_.end()) {
    *it = std::move(group);
  } else if (add) {
    logicGroups_.push_back(std::move(group));
  }
}

void AdminStore::PutResource(Bytes record, bool add) {
  const uint32_t id = wire::GetLe32(&record[0]);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(resources_.begin(), resources_.end(),
                         [&](const Bytes& x) { return wire::GetLe32(&x[0]) == id; });
  if (it != resources_.end()) {
    *it = std::move(record);
  } else if (add) {
    resources_.push_back(std::move(record));
  }
}

void AdminStore::SetServerProperties(Bytes record) {
  std::lock_guard<std::mutex> lock(mu_);
  serverProperties_ = std::move(record);
}

void AdminStore::DeleteUser(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(users_, [&](const Upload& x) { return UserName(x) == name; });
}

void AdminStore::DeleteResource(uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(resources_, [&](const Bytes& x) { return wire::GetLe32(&x[0]) == id; });
}

void AdminStore::DeleteLogicGroup(uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(logicGroups_, [&](const Upload& x) { return wire::GetLe32(&x.record[0]) == id; });
}

}  // namespace qorsim
