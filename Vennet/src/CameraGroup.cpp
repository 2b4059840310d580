/*
 * Owns a list of cameras with distinct ids and guards it with one mutex. Adding a camera sets its
 * back pointer to the group, and removing one deletes it, which also takes it out of its pool. The
 * pool's mutex is thus taken while the group's is held, so code holding the pool's must not call
 * into a group.
 */
#include "CameraResource/CameraGroup.h"

#include <cstring>

#include "CameraResource/Camera.h"
#include "FixedText.h"
#include "MergeById.h"

CameraGroup::CameraGroup(int32_t id, int32_t serverId, const char* name, const char* desc, int32_t state) {
  std::memset(&fInfo, 0, sizeof(fInfo));
  fInfo.id = id;
  fInfo.serverId = serverId;
  vntext::CopyField(fInfo.name, name);
  vntext::CopyField(fInfo.desc, desc);
  fInfo.state = state;
}

CameraGroup::~CameraGroup() {
  DeleteAllCameras();
}

// On -1 the group has not taken the camera, so it stays the caller's to delete.
int CameraGroup::AddCamera(Camera* camera) {
  if (camera == nullptr) return -1;
  OSMutexLocker locker(&fMutex);
  for (Camera* c : fCameras)
    if (c == camera || c->GetId() == camera->GetId()) return -1;
  fCameras.push_back(camera);
  camera->SetGroup(this);
  return 0;
}

int CameraGroup::RemoveCamera(int32_t id) {
  Camera* victim = nullptr;
  {
    OSMutexLocker locker(&fMutex);
    id = Camera::NormalizeId(id);
    for (auto it = fCameras.begin(); it != fCameras.end(); ++it) {
      if ((*it)->GetId() == id) {
        victim = *it;
        fCameras.erase(it);
        break;
      }
    }
    if (victim == nullptr) return -1;
    delete victim;
  }
  return 0;
}

// The lock covers only the search; the pointer is good until the camera is removed from the group.
Camera* CameraGroup::FindCamera(int32_t id) {
  OSMutexLocker locker(&fMutex);
  id = Camera::NormalizeId(id);
  for (Camera* c : fCameras)
    if (c->GetId() == id) return c;
  return nullptr;
}

bool CameraGroup::HasCamera(int32_t id) {
  return FindCamera(id) != nullptr;
}

void CameraGroup::GetCameraInfos(CameraInfoList& list) {
  OSMutexLocker locker(&fMutex);
  // Appends heap copies that the caller must delete; the list is not cleared first.
  for (Camera* c : fCameras) list.push_back(new tagCameraInfo(c->GetInfo()));
}

void CameraGroup::DeleteAllCameras() {
  OSMutexLocker locker(&fMutex);
  while (!fCameras.empty()) {
    Camera* c = fCameras.front();
    fCameras.pop_front();
    delete c;
  }
}

void CameraGroup::Merge(CameraGroup* fetched) {
  // Merging a group with itself would lock the same mutex twice.
  if (fetched == nullptr || fetched == this) return;
  OSMutexLocker locker(&fMutex);
  OSMutexLocker fetchedLocker(&fetched->fMutex);
  vnreg::MergeById(
      fCameras, fetched->fCameras, [](Camera*) {}, [this](Camera* c) { c->SetGroup(this); });
}
