// Walks the cameras a server lists, group by group, through the camera manager's array calls
// (each array freed after use).
#pragma once

#include "lumora/CameraMngr.h"

// Calls visit(const _CAM_INFO&) for every listed camera. Returns the number of groups read, or -1
// when the group list or a group's camera list could not be read (the cameras that were read
// have been visited).
template <typename Visit>
int ForEachListedCamera(CCameraMngr* manager, int serverId, Visit&& visit) {
  _CAM_GROUP_INFO* groups = nullptr;
  const int groupCount = manager->RetrieveCamGroupArrayFromServer(serverId, &groups);
  bool complete = groupCount >= 0;
  for (int g = 0; g < groupCount; ++g) {
    _CAM_INFO* cameras = nullptr;
    const int count = manager->RetrieveCamArrayFromServer(serverId, groups[g].groupId, &cameras);
    if (count < 0) complete = false;
    for (int c = 0; c < count; ++c) visit(cameras[c]);
    manager->FreeCamArray(cameras);
  }
  manager->FreeCamGroupArray(groups);
  return complete ? groupCount : -1;
}
