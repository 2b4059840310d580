// The connected servers. Lookups hand out a reference that the caller gives back with
// Release.
#pragma once

#include <cstdint>
#include <list>

#include "CommonUtilitiesLib/OSMutex.h"
#include "vennet/VennetTypes.h"

class Server;

class ServerPool {
 public:
  ServerPool() = default;
  ~ServerPool();
  ServerPool(const ServerPool&) = delete;
  ServerPool& operator=(const ServerPool&) = delete;

  int Add(Server* server);         // -1 when an active server with that id is registered
  Server* Resolve(int32_t id);     // active servers only; takes a reference
  void Release(Server* server);    // gives a reference back
  Server* FindByHostName(const char* hostName);           // any state; takes a reference
  Server* FindByAddress(const char* ip, int32_t port);    // any state; takes a reference
  int Delete(int32_t id, bool noKill);                    // -1 when absent
  void DeleteAll();                                       // deletes every server, no kill
  void GetAllServerInfos(ServerInfoList& list);
  void GetGroupInfos(int32_t serverId, CameraGroupInfoList& list);
  OSMutex* GetMutex() { return &fMutex; }

 private:
  OSMutex fMutex;
  std::list<Server*> fServers;
};
