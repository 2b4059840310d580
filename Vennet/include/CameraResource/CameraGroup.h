// A camera group of one server; owns its cameras.
#pragma once

#include <cstdint>
#include <list>

#include "CommonUtilitiesLib/OSMutex.h"
#include "vennet/VennetTypes.h"

class Camera;
class Server;

class CameraGroup {
 public:
  CameraGroup(int32_t id, int32_t serverId, const char* name, const char* desc, int32_t state);
  ~CameraGroup();  // deletes its cameras
  CameraGroup(const CameraGroup&) = delete;
  CameraGroup& operator=(const CameraGroup&) = delete;

  int AddCamera(Camera* camera);  // -1 for a duplicate id, else 0 (sets the camera's group)
  int RemoveCamera(int32_t id);   // deletes it; -1 when absent
  Camera* FindCamera(int32_t id);
  bool HasCamera(int32_t id);
  void GetCameraInfos(CameraInfoList& list);  // appends newly allocated copies
  void DeleteAllCameras();
  // Adopts fetched cameras: existing ones listed again stay unchanged, those no longer
  // listed are deleted, new ones move over. fetched is left empty.
  void Merge(CameraGroup* fetched);

  int32_t GetId() const { return fInfo.id; }
  tagCameraGroupInfo& GetInfo() { return fInfo; }
  Server* GetServer() const { return fServer; }
  void SetServer(Server* server) { fServer = server; }
  OSMutex* GetMutex() { return &fMutex; }

 private:
  OSMutex fMutex;
  tagCameraGroupInfo fInfo;
  Server* fServer = nullptr;
  std::list<Camera*> fCameras;
};
