/*
 * Indexes cameras by id without owning them: a list keeps them in the order they were added, and a
 * map leads from the id to the list position. Both change together under one mutex. Each pooled
 * camera points back to the pool, which lets its destructor call Remove.
 */
#include "CameraResource/CameraPool.h"

#include "CameraResource/Camera.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"

CameraPool::~CameraPool() {
  // Resets the cameras' back pointers, so that one outliving the pool does not call into it when
  // destroyed.
  Clear();
}

int CameraPool::Add(Camera* camera) {
  if (camera == nullptr) return -1;
  OSMutexLocker locker(&fMutex);
  if (fById.count(Key(camera->GetId())) != 0) return -1;
  // The stored list iterator stays valid while other cameras come and go, so removal needs no
  // search.
  fById.emplace(Key(camera->GetId()), fCameras.insert(fCameras.end(), camera));
  camera->SetPool(this);
  return 0;
}

Camera* CameraPool::Find(int32_t id) {
  OSMutexLocker locker(&fMutex);
  auto entry = fById.find(Key(id));
  return entry == fById.end() ? nullptr : *entry->second;
}

// The caller must hold fMutex. The list element goes before the map entry, because the entry holds
// the iterator to it.
void CameraPool::EraseLocked(std::unordered_map<uint32_t, std::list<Camera*>::iterator>::iterator entry) {
  Camera* camera = *entry->second;
  camera->SetPool(nullptr);
  fCameras.erase(entry->second);
  fById.erase(entry);
}

// Takes the camera out of the pool only; the object itself lives on.
int CameraPool::Delete(int32_t id) {
  OSMutexLocker locker(&fMutex);
  auto entry = fById.find(Key(id));
  if (entry == fById.end()) return -1;
  EraseLocked(entry);
  ServerLinkLogWrite(2, "CameraPool delete camera %d suceess.", id);
  return 0;
}

int CameraPool::Remove(Camera* camera) {
  if (camera == nullptr) return -1;
  OSMutexLocker locker(&fMutex);
  auto entry = fById.find(Key(camera->GetId()));
  // Another camera with the same id may be the pooled one; only this very camera leaves.
  if (entry == fById.end() || *entry->second != camera) return -1;
  EraseLocked(entry);
  ServerLinkLogWrite(2, "CameraPool delete camera %d suceess.", camera->GetId());
  return 0;
}

void CameraPool::GetAllCameraInfos(CameraInfoList& list) {
  OSMutexLocker locker(&fMutex);
  for (Camera* c : fCameras) list.push_back(new tagCameraInfo(c->GetInfo()));
}

void CameraPool::Clear() {
  OSMutexLocker locker(&fMutex);
  for (Camera* c : fCameras) c->SetPool(nullptr);
  fCameras.clear();
  fById.clear();
}
