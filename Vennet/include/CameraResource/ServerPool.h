// The connected servers. Lookups hand out a reference that the caller gives back with
// Release.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "CommonUtilitiesLib/OSMutex.h"
#include "vennet/VennetTypes.h"

class Server;

class ServerPool {
 public:
  ServerPool() = default;
  ~ServerPool();
  ServerPool(const ServerPool&) = delete;
  ServerPool& operator=(const ServerPool&) = delete;

  int Add(Server* server);       // -1 when an active server with that id is registered
  Server* Resolve(int32_t id);   // active servers only; takes a reference
  void Release(Server* server);  // gives a reference back
  // Both in any state; each takes a reference. A server is known by its host and port.
  Server* FindByHostName(const char* hostName, int32_t port);
  Server* FindByAddress(const char* ip, int32_t port);

  // What a connect to a server finds registered already.
  enum class Known {
    kNone,         // nothing: a new session is wanted
    kAdoptedName,  // registered by address without a host name, which it has now
    kSameName,     // registered by address under this host name
    kRegistered,   // registered under this host name (or dotted address) and port
  };
  struct KnownServer {
    Known kind = Known::kNone;
    Server* server = nullptr;    // the registration found (a reference held), unless kNone
    std::vector<int32_t> stale;  // registrations the caller disconnects first
  };
  // hostName is the name given to the connect (null for a dotted address), ip the address
  // it stands for. A registration under that name at another address, or at this address
  // under another name, is stale.
  KnownServer Reconcile(const char* hostName, const char* ip, int32_t port);
  int Delete(int32_t id, bool noKill);  // -1 when absent
  void DeleteAll();                     // deletes every server, no kill
  void GetAllServerInfos(ServerInfoList& list);
  void GetGroupInfos(int32_t serverId, CameraGroupInfoList& list);
  OSMutex* GetMutex() { return &fMutex; }

 private:
  OSMutex fMutex;
  std::list<Server*> fServers;
};
