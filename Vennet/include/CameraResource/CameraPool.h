// Flat index of every camera by id (low 16 bits). Owns nothing. Lookups are by hash, so
// adopting or dropping a directory of thousands of cameras stays linear.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>

#include "CommonUtilitiesLib/OSMutex.h"
#include "vennet/VennetTypes.h"

class Camera;

class CameraPool {
 public:
  CameraPool() = default;
  ~CameraPool();
  CameraPool(const CameraPool&) = delete;
  CameraPool& operator=(const CameraPool&) = delete;

  int Add(Camera* camera);     // -1 for a duplicate id; sets the camera's pool
  Camera* Find(int32_t id);    // by the low 16 bits of id
  int Delete(int32_t id);      // forgets the entry; -1 when absent
  int Remove(Camera* camera);  // forgets this very camera (its destructor calls it)
  void GetAllCameraInfos(CameraInfoList& list);
  void Clear();  // forgets all entries without deleting cameras
  OSMutex* GetMutex() { return &fMutex; }

 private:
  static uint32_t Key(int32_t id) { return static_cast<uint32_t>(id) & 0xFFFF; }
  void EraseLocked(std::unordered_map<uint32_t, std::list<Camera*>::iterator>::iterator entry);

  OSMutex fMutex;
  std::list<Camera*> fCameras;  // insertion order, the order lists are returned in
  std::unordered_map<uint32_t, std::list<Camera*>::iterator> fById;
};
