/*
 * Holds one camera's data record and its links to the group that owns it and the pool that indexes
 * it. The id is normalized once at creation, and on destruction the camera takes itself out of its
 * pool. The host server is reached through the group.
 */
#include "CameraResource/Camera.h"

#include <cinttypes>
#include <cstring>

#include "CameraResource/CameraGroup.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "FixedText.h"

// An id with any of its top 8 bits set is cut to its low 16 bits: 0x01000005 becomes 5, while
// 0x00012345 stays as it is.
int32_t Camera::NormalizeId(int32_t id) {
  if ((static_cast<uint32_t>(id) & 0xFF000000u) != 0) return id & 0xFFFF;
  return id;
}

Camera::Camera(int32_t id, int32_t groupId, const char* ip, int32_t extInfo, const char* name,
               const char* desc, int32_t state) {
  std::memset(&fInfo, 0, sizeof(fInfo));
  fInfo.id = NormalizeId(id);
  fInfo.groupId = groupId;
  fInfo.extInfo = extInfo;
  vntext::CopyField(fInfo.ip, ip);
  vntext::CopyField(fInfo.name, name);
  vntext::CopyField(fInfo.desc, desc);
  fInfo.state = state;
  ServerLinkLogWrite(1, "Camera::Create Camera %" PRIuPTR ", ID is %d.", reinterpret_cast<uintptr_t>(this),
                     fInfo.id);
}

Camera::~Camera() {
  ServerLinkLogWrite(1, "Camera::~Camera %" PRIuPTR ", ID is %d.", reinterpret_cast<uintptr_t>(this),
                     fInfo.id);
  // Only the pool that indexed this very camera is touched: a camera refused as a
  // duplicate must not take the first one's entry with it.
  if (fPool != nullptr) fPool->Remove(this);
}

Server* Camera::GetHostServer() {
  CameraGroup* group = fGroup;
  if (group == nullptr) return nullptr;
  Server* server = group->GetServer();
  if (server == nullptr) return nullptr;
  // An inactive server is logged but still returned, with a reference the caller must give back.
  if (!server->IsActive()) ServerLinkLogWrite(3, "Camera::GetHostServer server is not inactive.");
  server->IncrRefCount();
  return server;
}
