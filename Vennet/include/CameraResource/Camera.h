// One camera of a group. Belongs to its CameraGroup; indexed by the CameraPool.
#pragma once

#include <cstdint>

#include "vennet/VennetTypes.h"

class CameraGroup;
class CameraPool;
class Server;

class Camera {
 public:
  // A camera id with any of its top 8 bits set is stored with its low 16 bits only.
  Camera(int32_t id, int32_t groupId, const char* ip, int32_t extInfo, const char* name, const char* desc,
         int32_t state);
  ~Camera();  // leaves the CameraPool
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // The group's server with a reference taken (give it back with ServerPool::Release),
  // or null.
  Server* GetHostServer();

  int32_t GetId() const { return fInfo.id; }
  tagCameraInfo& GetInfo() { return fInfo; }
  CameraGroup* GetGroup() const { return fGroup; }
  void SetGroup(CameraGroup* group) { fGroup = group; }
  CameraPool* GetPool() const { return fPool; }
  void SetPool(CameraPool* pool) { fPool = pool; }

  int32_t sessionId = 0;  // set by the ACDPORT notice
  int32_t mediaPort = 0;  // the server's UDP port for this camera's keep-alives

  static int32_t NormalizeId(int32_t id);

 private:
  tagCameraInfo fInfo;
  CameraGroup* fGroup = nullptr;
  CameraPool* fPool = nullptr;
};
