#include "CameraResource/CameraPool.h"

#include "CameraResource/Camera.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"

namespace {

bool SameCameraId(int32_t a, int32_t b) {
  return (a & 0xFFFF) == (b & 0xFFFF);
}

}  // namespace

CameraPool::~CameraPool() {
  Clear();
}

int CameraPool::Add(Camera* camera) {
  if (camera == nullptr) return -1;
  OSMutexLocker locker(&fMutex);
  for (Camera* c : fCameras)
    if (c == camera || SameCameraId(c->GetId(), camera->GetId())) return -1;
  fCameras.push_back(camera);
  camera->SetPool(this);
  return 0;
}

Camera* CameraPool::Find(int32_t id) {
  OSMutexLocker locker(&fMutex);
  for (Camera* c : fCameras)
    if (SameCameraId(c->GetId(), id)) return c;
  return nullptr;
}

int CameraPool::Delete(int32_t id) {
  OSMutexLocker locker(&fMutex);
  for (auto it = fCameras.begin(); it != fCameras.end(); ++it) {
    if (SameCameraId((*it)->GetId(), id)) {
      (*it)->SetPool(nullptr);
      fCameras.erase(it);
      ServerLinkLogWrite(2, "CameraPool delete camera %d suceess.", id);
      return 0;
    }
  }
  return -1;
}

int CameraPool::Remove(Camera* camera) {
  OSMutexLocker locker(&fMutex);
  for (auto it = fCameras.begin(); it != fCameras.end(); ++it) {
    if (*it == camera) {
      camera->SetPool(nullptr);
      fCameras.erase(it);
      ServerLinkLogWrite(2, "CameraPool delete camera %d suceess.", camera->GetId());
      return 0;
    }
  }
  return -1;
}

void CameraPool::GetAllCameraInfos(CameraInfoList& list) {
  OSMutexLocker locker(&fMutex);
  for (Camera* c : fCameras) list.push_back(new tagCameraInfo(c->GetInfo()));
}

void CameraPool::Clear() {
  OSMutexLocker locker(&fMutex);
  for (Camera* c : fCameras) c->SetPool(nullptr);
  fCameras.clear();
}
