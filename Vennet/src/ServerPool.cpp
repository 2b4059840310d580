/*
 * Keeps the list of servers under one mutex and hands them out by id, host name or address. A
 * look-up that returns a server raises its reference count while the lock is still held, and the
 * caller gives that reference back through Release. Methods call one another with the mutex
 * already held, so it must be recursive. Joining or leaving the list also sets or clears the
 * server's pointer back to the pool.
 */
#include "CameraResource/ServerPool.h"

#include <cstring>

#include "CameraResource/Server.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"

ServerPool::~ServerPool() {
  // Servers outlive a pool only through DeleteAll; forget any left so their
  // destructors do not reach back into a dead pool.
  OSMutexLocker locker(&fMutex);
  for (Server* s : fServers) s->SetPool(nullptr);
  fServers.clear();
}

int ServerPool::Add(Server* server) {
  if (server == nullptr) return -1;
  OSMutexLocker locker(&fMutex);
  // Resolve takes a reference on what it finds, so the duplicate is released before the refusal.
  // It passes over an inactive server, so one with the same id does not block the add.
  if (Server* existing = Resolve(server->GetId())) {
    Release(existing);
    return -1;
  }
  server->SetPool(this);
  fServers.push_back(server);
  return 0;
}

Server* ServerPool::Resolve(int32_t id) {
  OSMutexLocker locker(&fMutex);
  for (Server* s : fServers) {
    if (s->GetId() != id) continue;
    if (!s->IsActive()) {
      ServerLinkLogWrite(2, "ServerPool::Resolve server is not inactive.");
      return nullptr;
    }
    s->IncrRefCount();
    return s;
  }
  return nullptr;
}

void ServerPool::Release(Server* server) {
  if (server != nullptr) server->DecrRefCount();
}

// Unlike Resolve, this also returns a server that is not active.
Server* ServerPool::FindByHostName(const char* hostName, int32_t port) {
  if (hostName == nullptr) return nullptr;
  OSMutexLocker locker(&fMutex);
  for (Server* s : fServers) {
    if (s->GetPort() == port && s->HasHostName() && s->GetHostName() == hostName) {
      s->IncrRefCount();
      return s;
    }
  }
  return nullptr;
}

Server* ServerPool::FindByAddress(const char* ip, int32_t port) {
  if (ip == nullptr) return nullptr;
  OSMutexLocker locker(&fMutex);
  for (Server* s : fServers) {
    if (s->GetPort() == port && std::strcmp(s->GetIp(), ip) == 0) {
      s->IncrRefCount();
      return s;
    }
  }
  return nullptr;
}

ServerPool::KnownServer ServerPool::Reconcile(const char* hostName, const char* ip, int32_t port) {
  KnownServer known;
  // One lock over every look-up, so a host name recorded here is seen by the next connect.
  OSMutexLocker locker(&fMutex);
  if (hostName == nullptr) {
    known.server = FindByAddress(ip, port);
    known.kind = known.server != nullptr ? Known::kRegistered : Known::kNone;
    return known;
  }

  Server* byName = FindByHostName(hostName, port);
  // A server known as A at address 1, asked for as A at address 2, is reported stale by id; the
  // search then goes on by address.
  if (byName != nullptr && std::strcmp(byName->GetIp(), ip) != 0) {
    ServerLinkLogWrite(3, "Server has changed its IP Address, Previous is %s, Now is %s.", byName->GetIp(),
                       ip);
    known.stale.push_back(byName->GetId());
    Release(byName);
    byName = nullptr;
  }
  if (Server* byAddress = FindByAddress(ip, port)) {
    if (!byAddress->HasHostName() || byAddress->GetHostName() == hostName) {
      // The kind is read before SetHostName, which would make an unnamed server look already
      // named.
      known.kind = byAddress->HasHostName() ? Known::kSameName : Known::kAdoptedName;
      byAddress->SetHostName(hostName);
      known.server = byAddress;
      // If both look-ups found the same server, it was referenced twice; this leaves the one
      // reference that known.server carries.
      Release(byName);
      return known;
    }
    known.stale.push_back(byAddress->GetId());
    Release(byAddress);
  }
  known.server = byName;
  known.kind = byName != nullptr ? Known::kRegistered : Known::kNone;
  return known;
}

// Unlists the server and, unless noKill is set, tells it to end; the object is not deleted here.
int ServerPool::Delete(int32_t id, bool noKill) {
  OSMutexLocker locker(&fMutex);
  for (auto it = fServers.begin(); it != fServers.end(); ++it) {
    Server* s = *it;
    if (s->GetId() != id) continue;
    fServers.erase(it);
    s->SetPool(nullptr);
    if (!noKill) {
      ServerLinkLogWrite(2, "ServerPool::Send kill self command to Server %u", static_cast<unsigned>(id));
      s->Kill();
    }
    ServerLinkLogWrite(2, "ServerPool::Delete Server %d.", id);
    return 0;
  }
  return -1;
}

void ServerPool::DeleteAll() {
  std::list<Server*> servers;
  {
    // The swap empties the list at once, so look-ups find nothing while the destructors run.
    OSMutexLocker locker(&fMutex);
    servers.swap(fServers);
    for (Server* s : servers) s->SetPool(nullptr);
  }
  // Destructors release streams through the facade; they must not run under the pool lock.
  for (Server* s : servers) delete s;
}

void ServerPool::GetAllServerInfos(ServerInfoList& list) {
  OSMutexLocker locker(&fMutex);
  // Each entry is a new heap copy that nothing here frees.
  for (Server* s : fServers) list.push_back(new tagServerInfo(s->GetInfo()));
}

void ServerPool::GetGroupInfos(int32_t serverId, CameraGroupInfoList& list) {
  OSMutexLocker locker(&fMutex);
  for (Server* s : fServers) {
    if (s->GetId() == serverId) {
      s->GetGroupInfos(list);
      return;
    }
  }
}
