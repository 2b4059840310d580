/*
 * Holds a server's identity, its reference count and the camera groups it owns, with fMutex
 * guarding the group list and the count. Lookups go from server to group to camera, and the
 * pointers they return stay good until that group or camera is removed. Merge brings in a freshly
 * fetched server's groups without replacing those already known.
 */
#include "CameraResource/Server.h"

#include <cstring>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CameraResource/ServerPool.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "FixedText.h"
#include "MergeById.h"
#include "platform/assert.h"

Server::Server(int32_t id, const char* ip, int32_t port, const char* user, const char* password) {
  std::memset(&fInfo, 0, sizeof(fInfo));
  fInfo.id = id;
  fInfo.port = port;
  vntext::CopyField(fInfo.ip, ip);
  // Stands until ServerEngine::GetServerInfo stores the name the server reports.
  vntext::CopyField(fInfo.name, "Unknown Server");
  vntext::CopyField(fInfo.user, user);
  vntext::CopyField(fInfo.password, password);
}

Server::~Server() {
  {
    OSMutexLocker locker(&fMutex);
    for (CameraGroup* g : fGroups) g->SetServer(nullptr);
    while (!fGroups.empty()) {
      CameraGroup* g = fGroups.front();
      fGroups.pop_front();
      delete g;
    }
  }
  fHostName.clear();
  // Comes last and outside fMutex, so this call into the pool does not hold the server's lock.
  if (fPool != nullptr) fPool->Delete(fInfo.id, true);
}

CameraGroup* Server::FindGroupOfCamera(int32_t cameraId) {
  OSMutexLocker locker(&fMutex);
  for (CameraGroup* g : fGroups)
    if (g->HasCamera(cameraId)) return g;
  return nullptr;
}

uint32_t Server::IncrRefCount() {
  OSMutexLocker locker(&fMutex);
  ++fRefCount;
  ServerLinkLogWrite(1, "Incr ref count to %d.", static_cast<int>(fRefCount));
  return fRefCount;
}

uint32_t Server::DecrRefCount() {
  OSMutexLocker locker(&fMutex);
  QOR_ASSERT(fRefCount > 0);
  if (fRefCount == 0) return 0;  // never wrap: a deferred deletion waits for 0
  --fRefCount;
  ServerLinkLogWrite(1, "Decr ref count to %d.", static_cast<int>(fRefCount));
  return fRefCount;
}

uint32_t Server::GetRefCount() {
  OSMutexLocker locker(&fMutex);
  return fRefCount;
}

Camera* Server::FindCamera(int32_t cameraId) {
  OSMutexLocker locker(&fMutex);
  for (CameraGroup* g : fGroups)
    if (Camera* c = g->FindCamera(cameraId)) return c;
  return nullptr;
}

CameraGroup* Server::FindGroup(int32_t groupId) {
  OSMutexLocker locker(&fMutex);
  for (CameraGroup* g : fGroups)
    if (g->GetId() == groupId) return g;
  return nullptr;
}

// On 0 the server owns the group and will delete it; on -1, given for null and for a group or id
// already present, ownership stays with the caller.
int Server::AddGroup(CameraGroup* group) {
  if (group == nullptr) return -1;
  OSMutexLocker locker(&fMutex);
  for (CameraGroup* g : fGroups)
    if (g == group || g->GetId() == group->GetId()) return -1;
  fGroups.push_back(group);
  group->SetServer(this);
  return 0;
}

int Server::RemoveGroup(int32_t groupId) {
  OSMutexLocker locker(&fMutex);
  for (auto it = fGroups.begin(); it != fGroups.end(); ++it) {
    if ((*it)->GetId() == groupId) {
      CameraGroup* g = *it;
      fGroups.erase(it);
      g->SetServer(nullptr);
      delete g;
      return 0;
    }
  }
  return -1;
}

void Server::DeleteAllGroups() {
  OSMutexLocker locker(&fMutex);
  while (!fGroups.empty()) {
    CameraGroup* g = fGroups.front();
    fGroups.pop_front();
    g->SetServer(nullptr);
    delete g;
  }
}

void Server::GetGroupInfos(CameraGroupInfoList& list) {
  OSMutexLocker locker(&fMutex);
  for (CameraGroup* g : fGroups) list.push_back(new tagCameraGroupInfo(g->GetInfo()));
}

void Server::GetAllCameraInfos(CameraInfoList& list) {
  OSMutexLocker locker(&fMutex);
  for (CameraGroup* g : fGroups) g->GetCameraInfos(list);
}

std::list<Camera*> Server::GetAllCameras() {
  std::list<Camera*> cameras;
  OSMutexLocker locker(&fMutex);
  for (CameraGroup* g : fGroups) {
    // Held across both calls below, so the ids collected still name the same cameras when
    // FindCamera looks them up. The group's mutex is locked again inside, so it has to be
    // recursive.
    OSMutexLocker groupLocker(g->GetMutex());
    // FindCamera walks the group under its own lock; collect through the info ids.
    CameraInfoList infos;
    g->GetCameraInfos(infos);
    for (tagCameraInfo* info : infos) {
      if (Camera* c = g->FindCamera(info->id)) cameras.push_back(c);
      delete info;
    }
  }
  return cameras;
}

// With live ids 1 and 2 and fetched ids 2 and 3, group 1 is deleted, the live 2 stays in place of
// the fetched 2, and 3 moves over with its server pointer set to this. The fetched server is left
// with an empty list, so deleting it afterwards deletes no group.
void Server::Merge(Server* fetched) {
  if (fetched == nullptr || fetched == this) return;
  OSMutexLocker locker(&fMutex);
  OSMutexLocker fetchedLocker(&fetched->fMutex);
  // A kept group keeps its cameras too.
  vnreg::MergeById(
      fGroups, fetched->fGroups, [](CameraGroup* g) { g->SetServer(nullptr); },
      [this](CameraGroup* g) { g->SetServer(this); });
}
