// The facade's start-up, instance, server connections, camera lookups, commands,
// callbacks and list utilities.
#include "vennet/Vennet.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "CommonUtilitiesLib/EventContext.h"
#include "CommonUtilitiesLib/IdleTask.h"
#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/OSThread.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "CommonUtilitiesLib/Task.h"
#include "CommonUtilitiesLib/TimeoutTask.h"
#include "DirectoryCache.h"
#include "FixedText.h"
#include "LinkReconnects.h"
#include "OwnedTasks.h"
#include "ServerEngine.h"
#include "UDPSocketProxy.h"
#include "VideoTcpTask.h"
#include "platform/message_box.h"
#include "platform/os.h"
#include "platform/paths.h"

// These are static because the client task is created before the facade and deleted after it.
Vennet* Vennet::pstVNInstance = nullptr;
ClientTask* Vennet::fClientTask = nullptr;
int32_t Vennet::dirPort = 0;

namespace {

// Servers get ids in steps of this size: 10000, then 20000, then 30000.
constexpr int32_t kServerIdStep = 10000;

// Guards Initialize, GetInstance, ReleaseInstance and the instance pointer.
OSMutex& StartupMutex() {
  static OSMutex* m = new OSMutex;  // never destroyed: threads may still use it at exit
  return *m;
}
// Set on entry to Initialize, while sStartupDone is set at its end. ReleaseInstance clears both,
// which lets the runtime start again.
bool sInitialized = false;
bool sStartupDone = false;
SocketEventThread* sEventThread = nullptr;

// One Connect at a time, so two callers never take the same server id.
OSMutex& ConnectMutex() {
  static OSMutex* m = new OSMutex;
  return *m;
}
// Changed only under ConnectMutex. A login that fails leaves it alone, so the next attempt uses
// the same id.
int32_t sNextServerId = kServerIdStep;

VennetTimings sTimings;

uintptr_t AsNumber(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}
template <class F>
uintptr_t FuncNumber(F f) {
  return reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(f));
}

const void* LibraryAddress() {
  // The address of a function in this module is enough for the path helpers to find the module's
  // directory.
  return reinterpret_cast<const void*>(&Vennet::Initialize);
}

// The first IPv4 address of a host name, as dotted text; 0 or VN_NOTFOUND_SERVER.
int ResolveHostName(const char* name, char* ip, size_t ipSize) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // On this path there is no result list to free; the later exits come after freeaddrinfo.
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) {
    ServerLinkLogWrite(2, "Get host name error.");
    return VN_NOTFOUND_SERVER;
  }
  bool found = false;
  for (addrinfo* a = result; a != nullptr && !found; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    auto* sa = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    // A failed conversion leaves found false, so the loop goes on to the next address.
    found = inet_ntop(AF_INET, &sa->sin_addr, ip, socklen_t(ipSize)) != nullptr;
  }
  freeaddrinfo(result);
  if (!found) {
    ServerLinkLogWrite(2, "Get Ip addr. error.");
    return VN_NOTFOUND_SERVER;
  }
  return 0;
}

// The server's mutex keeps the copied fields consistent with each other. User and password come
// from the caller, not from the server's record, and Connect passes the hashed password. The
// caller must hold a reference to the server.
void FillInfo(tagServerInfo* info, Server* server, const char* user, const char* password) {
  OSMutexLocker locker(server->GetMutex());
  const tagServerInfo& s = server->GetInfo();
  info->id = s.id;
  info->state = s.state;
  info->port = s.port;
  vntext::CopyField(info->ip, s.ip);
  vntext::CopyField(info->name, s.name);
  vntext::CopyField(info->desc, s.desc);
  vntext::CopyField(info->user, user);
  vntext::CopyField(info->password, password);
}

// "useqordll": the in-process server is started once per process, however often the
// runtime kit is started again.
void StartInProcessServer() {
  if (!plat::MarkerExists(LibraryAddress(), "useqordll")) return;
  std::string path = plat::JoinPath(plat::ModuleDirOf(LibraryAddress()), "libQorServer.so");
  // The handle is never closed, so the started server's code stays loaded for the life of the
  // process. A failure to load is shown in a message box and does not stop Initialize.
  void* library = dlopen(path.c_str(), RTLD_NOW);
  if (library != nullptr) {
    using StartFunc = void (*)();
    if (auto start = reinterpret_cast<StartFunc>(dlsym(library, "start_qor"))) start();
  } else {
    char text[4200];
    std::snprintf(text, sizeof(text), "LoadLibrary(%s) failed.", path.c_str());
    plat::ShowMessageBox(text, "Info", 0, ServerLinkMessageBox);
  }
}

// A plain function that looks the facade up at the moment of the event, so its pointer stays
// usable after the facade is released; an event that finds no facade is dropped.
void DispatchEvent(int32_t id, NET_ENG_EVENT event, void* data) {
  if (Vennet* facade = Vennet::Instance()) facade->ProcessEventHandle(id, event, data);
}

template <class List>
void FreeRecords(List& list) {
  // Deletes the records but keeps the list, now empty. The records must come from new and must not
  // be used afterwards through copied pointers.
  for (auto* record : list) delete record;
  list.clear();
}

// A list handed out by the registry, with its records.
template <class List>
void DeleteRecordList(List* list) {
  if (list == nullptr) return;
  FreeRecords(*list);
  delete list;
}

}  // namespace

// ---- start-up and instance ----

void Vennet::SetTimingsForTest(const VennetTimings& timings) {
  // Call this before Initialize: the settling pause and the client task's keep-alive interval are
  // both read during start-up.
  sTimings = timings;
}

const VennetTimings& Vennet::Timings() {
  return sTimings;
}

int Vennet::Initialize() {
  OSMutexLocker locker(&StartupMutex());
  // Repeated calls do nothing until ReleaseInstance has cleared the flag.
  if (sInitialized) return 0;
  sInitialized = true;

  static std::once_flag serverOnce;
  // The once_flag outlives ReleaseInstance, so a restart of the runtime skips this step.
  std::call_once(serverOnce, StartInProcessServer);

  ServerLinkLog().Initialize();
  ServerLinkLog().SetThreshold(5);

  OS::Initialize();
  OSThread::Initialize();
  sEventThread = new SocketEventThread();
  // The instance is registered before the thread starts, so nothing running later finds it unset.
  SocketEventThread::SetInstance(sEventThread);
  TaskThreadGroup::Start(1);
  TimeoutScanTask::Initialize();
  IdleTimerThread::Initialize();
  sEventThread->SetRunning(true);
  sEventThread->Start();
  // Gives the threads started above time to get going before the first task is signalled.
  plat::SleepMsec(sTimings.startupSettleMsec);

  fClientTask = new ClientTask();
  fClientTask->Signal(Task::kTaskEventStart);

  DatabaseInit();
  sStartupDone = true;
  return 0;
}

Vennet* Vennet::GetInstance() {
  OSMutexLocker locker(&StartupMutex());
  if (!sStartupDone) {
    // Initialize locks the startup mutex that is already held here, so OSMutex has to let one
    // thread lock it twice.
    Initialize();
    sStartupDone = true;
  }
  // Created on the first call and shared by later ones. After ReleaseInstance the old pointer is
  // dead and the next call makes a new facade.
  if (pstVNInstance == nullptr) {
    pstVNInstance = new Vennet();
    ServerLinkLogWrite(3, "Create vennet %" PRIuPTR ".", AsNumber(pstVNInstance));
  }
  return pstVNInstance;
}

void Vennet::ReleaseInstance() {
  OSMutexLocker locker(&StartupMutex());
  if (!sStartupDone) return;  // released already, or never started
  // Threads that replace silent links call into the facade: they end first, while the task
  // thread still serves the links they may be waiting on.
  if (pstVNInstance != nullptr) pstVNInstance->fReconnects->StopAll();
  // The task thread stops next: tasks are deleted below, and none of them may be running,
  // queued or waiting for a delay while that happens.
  TaskThreadGroup::Stop();
  if (pstVNInstance != nullptr) {
    ServerLinkLogWrite(3, "Release vennet %" PRIuPTR ".", AsNumber(pstVNInstance));
    // Callers must be finished with the pointer they got from GetInstance, because nothing counts
    // its users.
    delete pstVNInstance;
    pstVNInstance = nullptr;
  }
  // After the facade: its sockets name this task until they are closed.
  delete fClientTask;
  fClientTask = nullptr;
  // Every socket of the facade is closed by now, so the event thread can go.
  delete sEventThread;
  sEventThread = nullptr;
  IdleTimerThread::Release();
  // A later GetInstance starts the runtime kit again.
  sStartupDone = false;
  sInitialized = false;
}

int Vennet::DatabaseInit() {
  return 0;
}

// Builds the pools, the queue and both mutexes before anything can use the facade; GetInstance
// publishes the pointer only after this returns.
Vennet::Vennet() {
  ServerLinkLogWrite(2, "Vennet::Create Vennet %" PRIuPTR ".", AsNumber(this));
  fServerPool = new ServerPool();
  fCameraPool = new CameraPool();
  fSocketQueue = new OSQueue();
  fMutex = new OSMutex();
  fUdpMutex = new OSMutex();
  fDirectoryCache = new vndir::DirectoryCache();
  fOwnedTasks = new OwnedTasks();
  fReconnects = new LinkReconnects();
  InitWinSock();
}

int Vennet::InitWinSock() {
  // There is no socket library to start here. Command-line tools print their own results
  // on standard output, so the report goes to the log.
  ServerLinkLogWrite(2, "Using %s (Status: %s)", "POSIX sockets", "Running");
  ServerLinkLogWrite(2, "with API versions %d.%d to %d.%d", 2, 2, 2, 2);
  return 0;
}

Vennet::~Vennet() {
  fReconnects->StopAll();
  {
    OSMutexLocker locker(fUdpMutex);
    // Sockets go before the servers, since each one gives back its server reference when deleted.
    // Their users count is not looked at, so no assignment may still be running.
    while (OSQueueLink* link = fSocketQueue->Take())
      delete static_cast<UDPSocketProxy*>(link->GetEnclosingObject());
  }
  fServerPool->DeleteAll();
  // Sessions out of the pool but not yet deleted, and every media link: the task thread that
  // would have deleted them has stopped.
  fOwnedTasks->DeleteAll();
  fCameraPool->Clear();
  delete fServerPool;
  fServerPool = nullptr;
  delete fCameraPool;
  fCameraPool = nullptr;
  delete fSocketQueue;
  fSocketQueue = nullptr;
  while (EventHandlerNode* node = fEventHandlers) {
    fEventHandlers = node->next;
    delete node;
  }
  ServerLinkLogWrite(2, "Vennet::~Vennet %" PRIuPTR ".", AsNumber(this));
  fTcpLinks.clear();
  delete fReconnects;
  fReconnects = nullptr;
  delete fOwnedTasks;
  fOwnedTasks = nullptr;
  delete fDirectoryCache;
  fDirectoryCache = nullptr;
  // The mutexes go last, because the steps above may still lock them; fUdpMutex is taken at the
  // very start of the teardown.
  delete fMutex;
  fMutex = nullptr;
  delete fUdpMutex;
  fUdpMutex = nullptr;
}

// Registers a task for deletion by the destructor if it is still listed then.
void Vennet::AdoptTask(Task* task) {
  fOwnedTasks->Add(task);
}

// A task deleted in any other way must be taken out first, or the destructor would delete it a
// second time.
void Vennet::ForgetTask(Task* task) {
  fOwnedTasks->Remove(task);
}

// ---- servers ----

int Vennet::Connect(const char* address, int32_t port, const char* user, const char* password,
                    tagServerInfo* info, int32_t type) {
  // Held through name lookup and login, so a second Connect waits until this one is settled.
  OSMutexLocker connectLocker(&ConnectMutex());
  // Port 8310 maps to 38438 and any other port to the next one, so 9000 gives 9001. The value is
  // shared by the whole process and follows the latest Connect call.
  dirPort = port == 8310 ? 38438 : port + 1;

  // A null password is treated as an empty one, which keeps the hashing and strlen below away from
  // a null pointer.
  if (password == nullptr) password = "";
  char hashed[33];
  ServerEngine::HashPassword(hashed, password);
  const bool transformed = plat::MarkerExists(LibraryAddress(), "mimajiami");

  // The record keeps 31 characters and the terminator; a longer name or password would be
  // cut and the login sent with the wrong text.
  constexpr size_t kMaxCredential = sizeof(tagServerInfo::user) - 1;
  // The order matters: || stops at the first true test, so strlen never sees a null user. The
  // plain password's length is checked only when the marker file is absent.
  if (address == nullptr || user == nullptr || info == nullptr || port == 0 ||
      std::strlen(user) > kMaxCredential || std::strlen(hashed) > kMaxCredential ||
      (!transformed && std::strlen(password) > kMaxCredential))
    return VN_PARAMETERFAIL;

  ServerLinkLogWrite(3, "Enter the connect fuction, ServerAddr is %s, Port is %d. with connect type %d",
                     address, port, type);
  if (type != VN_CONNECT_UDP && type != VN_CONNECT_TCP) {
    ServerLinkLogWrite(5, "Connect : type error.");
    return VN_PARAMETERFAIL;
  }

  char ip[INET_ADDRSTRLEN] = {0};
  in_addr parsed{};
  // Whatever inet_pton does not accept as dotted IPv4 text is taken for a host name, so
  // "localhost" goes to the resolver.
  const bool byHostName = inet_pton(AF_INET, address, &parsed) != 1;
  if (!byHostName) {
    if (std::strlen(address) >= sizeof(tagServerInfo::ip)) {
      ServerLinkLogWrite(2, "VN_PARAMETERFAIL.");
      return VN_PARAMETERFAIL;
    }
    vntext::CopyField(ip, address);
  } else if (int r = ResolveHostName(address, ip, sizeof ip); r != 0) {
    return r;
  }

  // Looks for a server already known by this name or address. When it reports one, the server
  // comes with a reference that each case below gives back.
  ServerPool::KnownServer known = fServerPool->Reconcile(byHostName ? address : nullptr, ip, port);
  // Stale entries are disconnected before the outcome is acted on. ConnectMutex is still held
  // here, so DisconnectServer must not wait for another thread's Connect.
  for (int32_t staleId : known.stale) DisconnectServer(staleId);
  switch (known.kind) {
    case ServerPool::Known::kNone:
      break;
    case ServerPool::Known::kAdoptedName:
    case ServerPool::Known::kSameName:
      // The record is copied before the release, as the server may go away once the reference is
      // back.
      FillInfo(info, known.server, user, hashed);
      fServerPool->Release(known.server);
      ServerLinkLogWrite(2,
                         known.kind == ServerPool::Known::kAdoptedName ? "VN_DUPLICATE." : "VN_DUPLICATE 1.");
      return VN_DUPLICATE;
    case ServerPool::Known::kRegistered: {
      auto* engine = dynamic_cast<ServerEngine*>(known.server);
      // One server cannot be connected with both types: asking for the other type returns
      // VN_CONNECTTYPE and leaves info unfilled.
      if (engine != nullptr && engine->GetConnectProperty() != type) {
        ServerLinkLogWrite(2, "Deleting the old server, please waiting...");
        fServerPool->Release(known.server);
        return VN_CONNECTTYPE;
      }
      FillInfo(info, known.server, user, hashed);
      sNextServerId += kServerIdStep;
      fServerPool->Release(known.server);
      ServerLinkLogWrite(2, "VN_DUPLICATE 2.");
      return VN_DUPLICATE;
    }
  }

  // Only the hashed password goes to the session. The id is used here but not moved on until the
  // connection succeeds.
  auto* engine = new (std::nothrow) ServerEngine(this, sNextServerId, ip, port, user, hashed);
  if (engine == nullptr) return VN_NOMEMORY;
  engine->SetConnectProperty(type);
  if (byHostName) engine->SetHostName(address);
  // Held until the outcome is settled: a session whose link broke during the login may
  // otherwise delete itself before the kill below reaches it.
  engine->IncrRefCount();
  int r = engine->Connect();
  if (r != 0) {
    // The session deletes itself once its task sees the kill and the reference is back.
    engine->Kill();
    engine->DecrRefCount();
    ServerLinkLogWrite(5, "Connect error with ret code %d.", r);
    return r;
  }
  // The session joins the pool only after its login succeeded, so lookups through the pool never
  // meet one still logging in from here.
  if (fServerPool->Add(engine) != 0) {
    engine->Kill();
    engine->DecrRefCount();
    ServerLinkLogWrite(5, "Fail to add server.");
    return VN_FAIL;
  }
  // Filled while the reference is still held; after DecrRefCount the session may end and delete
  // itself at any time.
  FillInfo(info, engine, user, hashed);
  engine->DecrRefCount();
  sNextServerId += kServerIdStep;
  ServerLinkLogWrite(2, "Return from the connect fuction.");
  return VN_SUCCESS;
}

int Vennet::DisconnectServer(int32_t serverId) {
  Server* server = fServerPool->Resolve(serverId);
  if (server == nullptr) {
    // A media link can be left under an id that no longer resolves, so it is removed even when the
    // server is unknown.
    DeleteTcpLink(serverId);
    return VN_NOTFOUND_SERVER;
  }
  ServerLinkLogWrite(2, "Enter the Disconnect fuction, Server ID is %d.", serverId);
  // Every stream, whatever its channel's slot, ends on the server before the link goes.
  ReleaseStreamsOf(server);
  DeleteTcpLink(serverId);
  fDirectoryCache->Forget(serverId);
  server->DeleteAllGroups();
  // Gives back the reference from Resolve before the pool deletes the entry; server must not be
  // used past this point, only its id.
  fServerPool->Release(server);
  fServerPool->Delete(serverId, false);
  return VN_SUCCESS;
}

void Vennet::GetAllServerDetailInfo(ServerInfoList& list) {
  fServerPool->GetAllServerInfos(list);
}

void Vennet::GetAllCameraDetailInfo(CameraInfoList& list) {
  fCameraPool->GetAllCameraInfos(list);
}

int Vennet::GetCamDetailInfo(int32_t cameraId, tagCameraInfo& out) {
  ServerLinkLogWrite(1, "GetCamDetailInfo::try to locker.");
  // Tries at most four times with three pauses of 100 ms, so a caller gets VN_REPLYFAIL after
  // roughly 300 ms instead of blocking. The mutex can be busy for long, since ProcessEventHandle
  // runs the event handlers under it.
  bool locked = fMutex->TryLock();
  for (int retry = 0; !locked && retry < 3; ++retry) {
    plat::SleepMsec(100);
    ServerLinkLogWrite(1, "GetCamDetailInfo::try to get fMutex lock again.");
    locked = fMutex->TryLock();
  }
  if (!locked) {
    ServerLinkLogWrite(3, "GetCamDetailInfo::fail to get fMutex lock.");
    return VN_REPLYFAIL;
  }
  ServerLinkLogWrite(1, "GetCamDetailInfo::get locker.");
  int result = VN_NOTFOUND_CAMERA;
  // The pool is searched by the low 16 bits of the id: 74565 (0x12345) looks up 9029 (0x2345).
  if (Camera* camera = fCameraPool->Find(cameraId & 0xFFFF)) {
    // Copied while the mutex is held; on any other result out stays as the caller passed it.
    out = camera->GetInfo();
    result = VN_SUCCESS;
  }
  fMutex->Unlock();
  ServerLinkLogWrite(1, "GetCamDetailInfo::release fMutex lock");
  return result;
}

// ---- list utilities ----

void Vennet::DeleteList(CameraGroupInfoList* list) {
  DeleteRecordList(list);
}

void Vennet::DeleteList(CameraInfoList* list) {
  DeleteRecordList(list);
}

void Vennet::DeleteList(CamChannelInfoList* list) {
  DeleteRecordList(list);
}

void Vennet::FreeListInfo(ServerInfoList& list) {
  FreeRecords(list);
}
void Vennet::FreeListInfo(CameraGroupInfoList& list) {
  FreeRecords(list);
}
void Vennet::FreeListInfo(CameraInfoList& list) {
  FreeRecords(list);
}
void Vennet::ClearCamChannelInfoList(CamChannelInfoList& list) {
  FreeRecords(list);
}

void Vennet::DispServerInfo(ServerInfoList& list) {
  for (const tagServerInfo* s : list) {
    std::printf("Server name is %s\n", s->name);
    std::printf("Server ID is %d\n", s->id);
    std::printf("Server IP addr. is %s\n", s->ip);
    std::printf("Server desc is %s\n", s->desc);
    std::printf("Server port is %d\n", s->port);
    std::printf("Server curr state is %d\n", s->state);
  }
}

void Vennet::DispCameraGroupInfo(CameraGroupInfoList& list) {
  for (const tagCameraGroupInfo* g : list) {
    std::printf("CamerGroup name is %s\n", g->name);
    std::printf("CamerGroup ID is %d\n", g->id);
    std::printf("CamerGroup desc is %s\n", g->desc);
    std::printf("CamerGroup belong to server  %d\n", g->serverId);
    std::printf("CamerGroup curr state is %d\n", g->state);
  }
}

// Unlike the two functions above, this one writes to the log and not to standard output.
void Vennet::DispCameraInfo(CameraInfoList& list) {
  for (const tagCameraInfo* c : list) {
    ServerLinkLogWrite(2, "Camera name is %s.", c->name);
    ServerLinkLogWrite(2, "Camera ID is %d.", c->id);
  }
}

// ---- commands to servers and cameras ----

namespace {

int SendOnSession(Server* server, const char* line) {
  // The cast also yields null for a null server, so both cases return -4.
  auto* engine = dynamic_cast<ServerEngine*>(server);
  if (engine == nullptr) return -4;
  return engine->SendLine(line);
}

// Only a line that went out whole counts as sent; one that found no room (11) did not.
int SendResult(int result, const char* line) {
  if (result == 0) return VN_SUCCESS;
  // The exact error appears only in this log line; callers see VN_CMDFAIL for every nonzero
  // result.
  ServerLinkLogWrite(4, "Send cmd %s failed with error is %d.", line != nullptr ? line : "", result);
  return VN_CMDFAIL;
}

}  // namespace

int Vennet::QorSendCommand(int32_t cameraId, const char* line) {
  Camera* camera = fCameraPool->Find(cameraId & 0xFFFF);
  if (camera == nullptr) return VN_NOTFOUND_CAMERA;
  // The server comes with a reference, so each exit below has to release it, including the one for
  // an inactive server.
  Server* server = camera->GetHostServer();
  if (server == nullptr) {
    ServerLinkLogWrite(5, "Can't find server!");
    return VN_NOTFOUND_CAMERA;
  }
  if (!server->IsActive()) {
    ServerLinkLogWrite(2, "Server is in inactive state, return directly.");
    fServerPool->Release(server);
    // VN_SUCCESS here does not mean the line went out: nothing is sent to an inactive server.
    return VN_SUCCESS;
  }
  ServerLinkLogWrite(4, "Enter the Send Cmd fuction, Cmd is %s.", line != nullptr ? line : "");
  int r = SendOnSession(server, line);
  fServerPool->Release(server);
  return SendResult(r, line);
}

// Does the same as QorSendCommand but finds the server by its own id, without going through a
// camera.
int Vennet::QorSendEvent(int32_t serverId, const char* line) {
  Server* server = fServerPool->Resolve(serverId);
  if (server == nullptr) {
    ServerLinkLogWrite(5, "Can't find server!");
    return VN_NOTFOUND_SERVER;
  }
  if (!server->IsActive()) {
    ServerLinkLogWrite(2, "Server is in inactive state, return directly.");
    fServerPool->Release(server);
    return VN_SUCCESS;
  }
  ServerLinkLogWrite(4, "Enter the Send Cmd fuction, Cmd is %s.", line != nullptr ? line : "");
  int r = SendOnSession(server, line);
  // Released before the result is mapped, because SendResult needs only the number and the text.
  fServerPool->Release(server);
  return SendResult(r, line);
}

// ---- callbacks ----

void Vennet::SetRTPStreamSinkFunc(RTPStreamSinkFunc func) {
  ServerLinkLogWrite(2, "Set Rtp data Handle, the data is %" PRIuPTR ".", FuncNumber(func));
  // Null stops delivery, as ClientTask::Run checks the pointer before each call.
  fRtpSink = func;
}

RTPStreamSinkFunc Vennet::GetRTPStreamSinkFunc() {
  return fRtpSink;
}

void Vennet::SetQorAckCallbackFunc(QorAckCallbackFunc func) {
  ServerLinkLogWrite(2, "Set Ack Handle, the data is %" PRIuPTR ".", FuncNumber(func));
  fAckCallback = func;
}

QorAckCallbackFunc Vennet::GetQorAckCallbackFunc() {
  return fAckCallback;
}

void Vennet::SetQorDataCallbackFunc(QorDataCallbackFunc func) {
  ServerLinkLogWrite(2, "Set Data Handle, the data is %" PRIuPTR ".", FuncNumber(func));
  fDataCallback = func;
}

QorDataCallbackFunc Vennet::GetQorDataCallbackFunc() {
  return fDataCallback;
}

void Vennet::SetQorEventHandlerFunc(QorEventHandlerFunc func) {
  ServerLinkLogWrite(2, "Set Event Handle, the data is %" PRIuPTR ".", FuncNumber(func));
  // Null is ignored and does not unregister anything: handlers are only added, and stay until the
  // facade is destroyed.
  if (func == nullptr) return;
  OSMutexLocker locker(fMutex);
  // A handler registered twice is kept once, so it gets a single call per event.
  for (EventHandlerNode* node = fEventHandlers; node != nullptr; node = node->next)
    if (node->handler == func) return;
  // New nodes go to the front, so after registering A and then B an event reaches B first.
  auto* node = new (std::nothrow) EventHandlerNode{fEventHandlers, func};
  if (node == nullptr) {
    ServerLinkLogWrite(5, "No memory in system's initialization.");
    return;
  }
  fEventHandlers = node;
}

QorEventHandlerFunc Vennet::GetQorEventHandlerFunc() {
  // Returns the dispatcher, not a registered handler, so one call through it reaches all the
  // handlers in the list.
  return &DispatchEvent;
}

void Vennet::ProcessEventHandle(int32_t id, NET_ENG_EVENT event, void* data) {
  // The lock keeps the list unchanged during the walk but is also held while the handlers run. A
  // handler must not wait for another thread that needs fMutex, and a slow one holds up the
  // methods that lock it.
  OSMutexLocker locker(fMutex);
  for (EventHandlerNode* node = fEventHandlers; node != nullptr; node = node->next) {
    ServerLinkLogWrite(2, "Vennet::function %" PRIuPTR " process event %d.", FuncNumber(node->handler),
                       int(event));
    node->handler(id, event, data);
  }
}
