// A connected server as the registry knows it: identity, reference count and camera
// groups. ServerEngine (the control session) derives from it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "CommonUtilitiesLib/OSMutex.h"
#include "vennet/VennetTypes.h"

class Camera;
class CameraGroup;
class ServerPool;

class Server {
 public:
  Server(int32_t id, const char* ip, int32_t port, const char* user, const char* password);
  // Clears its groups' back-pointers, deletes them and leaves its pool (without a kill).
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  virtual CameraGroup* FindGroupOfCamera(int32_t cameraId);
  virtual void Kill() {}
  // Only a logged-in session is active; the registry hides inactive servers from Resolve.
  virtual bool IsActive() const { return false; }

  uint32_t IncrRefCount();
  uint32_t DecrRefCount();  // decrementing 0 is an internal fault
  uint32_t GetRefCount();

  Camera* FindCamera(int32_t cameraId);
  CameraGroup* FindGroup(int32_t groupId);
  int AddGroup(CameraGroup* group);  // -1 when a group with that id exists
  int RemoveGroup(int32_t groupId);  // deletes it; -1 when absent
  void DeleteAllGroups();
  void GetGroupInfos(CameraGroupInfoList& list);   // appends newly allocated copies
  void GetAllCameraInfos(CameraInfoList& list);    // every camera of every group
  std::list<Camera*> GetAllCameras();              // snapshot of the camera objects
  // Adopts a directory fetched into a temporary server (same rule as CameraGroup::Merge).
  void Merge(Server* fetched);

  tagServerInfo& GetInfo() { return fInfo; }
  int32_t GetId() const { return fInfo.id; }
  const char* GetIp() const { return fInfo.ip; }
  int32_t GetPort() const { return fInfo.port; }
  ServerPool* GetPool() const { return fPool; }
  void SetPool(ServerPool* pool) { fPool = pool; }
  const std::string& GetHostName() const { return fHostName; }
  bool HasHostName() const { return !fHostName.empty(); }
  void SetHostName(const std::string& name) { fHostName = name; }
  OSMutex* GetMutex() { return &fMutex; }

  uint32_t linkId = 0;    // from the SEVERNAME notice; names the TCP media link
  int32_t infoPort = 0;   // from the ACTPORT notice

 protected:
  uint32_t fRefCount = 0;
  OSMutex fMutex;  // guards fRefCount and fGroups
  tagServerInfo fInfo;
  std::list<CameraGroup*> fGroups;
  ServerPool* fPool = nullptr;
  std::string fHostName;  // the host name given to Connect, when it was not a dotted address
};
