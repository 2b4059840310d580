// The server link library's interface: one Vennet instance per process.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "CommonUtilitiesLib/OSMutex.h"
#include "CommonUtilitiesLib/OSQueue.h"
#include "protocol/VennetProto.h"
#include "vennet/VennetTypes.h"

class Server;
class ServerPool;
class CameraPool;
class CameraGroup;
class ClientTask;
class Task;
class UDPSocketProxy;
class VideoTcpTask;
class ServerEngine;
class OwnedTasks;
class LinkReconnects;
namespace vndir {
class DirectoryCache;
}

class Vennet {
 public:
  using PROTO_CMD = VennetProto::PROTO_CMD;
  using PROTO_BUF = VennetProto::PROTO_BUF;

  // ---- start-up and instance ----
  static int Initialize();
  static Vennet* GetInstance();
  static Vennet* Instance() { return pstVNInstance; }  // without creating it (may be null)
  static void ReleaseInstance();
  static int DatabaseInit();
  int InitWinSock();
  // Test-only: shortens the timing constants (call before Initialize / Connect).
  static void SetTimingsForTest(const VennetTimings& timings);
  static const VennetTimings& Timings();

  ServerPool* GetServerPool() { return fServerPool; }
  CameraPool* GetCameraPool() { return fCameraPool; }
  OSMutex* GetMutex() { return fMutex; }
  OSMutex* GetUdpMutex() { return fUdpMutex; }
  OSQueue* GetSocketQueue() { return fSocketQueue; }
  // The directories of the compressed fetches, one per server.
  vndir::DirectoryCache* GetDirectoryCache() { return fDirectoryCache; }
  static ClientTask* GetClientTask() { return fClientTask; }
  // Port of the compressed directory: 38438 for control port 8310, else control port + 1.
  // Set by every Connect.
  static int32_t dirPort;

  // ---- servers ----
  int Connect(const char* address, int32_t port, const char* user, const char* password, tagServerInfo* info,
              int32_t type);
  int DisconnectServer(int32_t serverId);
  void GetAllServerDetailInfo(ServerInfoList& list);

  // ---- directory ----
  // A failed transfer leaves the registry as it was: the list-returning forms give null
  // (an empty list means the server lists nothing), the list-filling ones a negative code.
  CameraGroupInfoList* GetAllCamerGroupInfoInServer(int32_t serverId);
  int GetAllCamerGroupInfoInServer(int32_t serverId, CameraGroupInfoList& list);
  CameraInfoList* GetCameraDetailInfoInGroup(int32_t serverId, int32_t groupId);
  int GetCameraDetailInfoInGroup(int32_t serverId, int32_t groupId, CameraInfoList& list);
  CamChannelInfoList* RetrieveCameraChannelInfo(int32_t serverId, int32_t cameraId);
  int RetrieveCameraChannelInfo(int32_t serverId, int32_t cameraId, CamChannelInfoList& list);
  // Readers of the fixed directory records from an open blocking socket.
  int RecvAllCGInfo(int socket, Server* server);
  int RecvAllCameraInfoInCG(int socket, CameraGroup* group);
  int RecvCameraGroupInfo(int socket, Server* server);
  int RecvCameraInfo(int socket, CameraGroup* group);
  void GetAllCameraDetailInfo(CameraInfoList& list);
  int GetCamDetailInfo(int32_t cameraId, tagCameraInfo& out);

  // ---- list utilities ----
  void DeleteList(CameraGroupInfoList* list);
  void DeleteList(CameraInfoList* list);
  void DeleteList(CamChannelInfoList* list);
  void FreeListInfo(ServerInfoList& list);
  void FreeListInfo(CameraGroupInfoList& list);
  void FreeListInfo(CameraInfoList& list);
  void ClearCamChannelInfoList(CamChannelInfoList& list);
  void DispServerInfo(ServerInfoList& list);
  void DispCameraGroupInfo(CameraGroupInfoList& list);
  void DispCameraInfo(CameraInfoList& list);

  // ---- data exchanges on the information port ----
  // A parameter text goes on the command line as it is, so one holding a space, a comma,
  // CR or LF is refused (VN_PARAMETERFAIL, or no records) before anything is sent.
  // On success the caller holds the server reference and the connected socket.
  int ConnectServerDataPort(int32_t serverId, Server*& server, int& socket);
  tagContentListNode* RecvAllData(int32_t serverId, PROTO_CMD cmd, int32_t recordLength);
  tagContentListNode* RecvDataWithParam(int32_t serverId, PROTO_CMD cmd, const char* param,
                                        int32_t recordLength);
  int RecvData(int32_t serverId, PROTO_CMD cmd, void* buffer, int32_t length);
  void SendUserData(int32_t serverId, PROTO_CMD cmd, const void* data, int32_t length);
  void SendUserData(int32_t serverId, PROTO_CMD cmd, const void* data, int32_t length,
                    tagContentListNode* list, int32_t recordLength, int32_t count);
  int SendDataWithParam(int32_t serverId, PROTO_CMD cmd, const char* param);
  int SendAndWaitCmd(int32_t serverId, const char* line, PROTO_BUF* buf);

  // ---- administration ----
  void RecvAllLoginUser(int32_t serverId, PROTO_CMD cmd, std::list<tagLoginUserInfo*>& list);
  int KickLoginUser(int32_t serverId, PROTO_CMD cmd, const char* text);
  void RecvAllUser(int32_t serverId, PROTO_CMD cmd, std::list<tagUserInfo*>& list);
  void AddUser(int32_t serverId, PROTO_CMD cmd, const tagUserInfo* user, const ResourceIdList& resources);
  void ModUser(int32_t serverId, PROTO_CMD cmd, const tagUserInfo* user, const ResourceIdList& resources);
  int DelUser(int32_t serverId, PROTO_CMD cmd, const char* text);
  void RecvUserResList(int32_t serverId, PROTO_CMD cmd, const char* text, ResourceIdList& list);
  void RecvAllResource(int32_t serverId, PROTO_CMD cmd, std::list<tagResourceInfo*>& list);
  void AddResource(int32_t serverId, PROTO_CMD cmd, const tagResourceInfo* resource);
  void ModResource(int32_t serverId, PROTO_CMD cmd, const tagResourceInfo* resource);
  int DelResource(int32_t serverId, PROTO_CMD cmd, const char* text);
  void RecvAllLogicGroup(int32_t serverId, PROTO_CMD cmd, std::list<tagLogicGroup*>& list);
  void AddLogicGroup(int32_t serverId, PROTO_CMD cmd, const tagLogicGroup* group,
                     const ResourceIdList& resources);
  void ModLogicGroup(int32_t serverId, PROTO_CMD cmd, const tagLogicGroup* group,
                     const ResourceIdList& resources);
  int DelLogicGroup(int32_t serverId, PROTO_CMD cmd, const char* text);
  void RecvLogicGroupResList(int32_t serverId, PROTO_CMD cmd, const char* text, ResourceIdList& list);
  int GetServerPropInfo(int32_t serverId, PROTO_CMD cmd, tagServerPropInfo& info);
  void ModServerPropInfo(int32_t serverId, PROTO_CMD cmd, tagServerPropInfo& info);
  int GetUserRight(int32_t serverId, PROTO_CMD cmd, const char* text);
  int DelVideoPlan(int32_t serverId, PROTO_CMD cmd, const char* text);
  void DelLoginUserList(std::list<tagLoginUserInfo*>& list);
  void DelUserList(std::list<tagUserInfo*>& list);
  void DelResourceList(std::list<tagResourceInfo*>& list);
  void DelLogicGroupList(std::list<tagLogicGroup*>& list);
  void DelUserResList(ResourceIdList& list);
  void ClearUserResList(ResourceIdList& list);
  void ClearLogicGroupResList(ResourceIdList& list);

  // ---- commands and data to servers and cameras ----
  int QorSendCommand(int32_t cameraId, const char* line);
  int QorSendEvent(int32_t serverId, const char* line);
  int QorSendData(int32_t serverId, const char* text);

  // ---- streams ----
  int QorAssignPlayer(int32_t channel, int32_t player);
  int QorAssignPlayer_TCP(int32_t channel, int32_t player);
  int QorAssignPlayer_UDP(int32_t channel, int32_t player);
  int UpdatePlayerIdx(int32_t channel, int32_t oldPlayer, int32_t newPlayer);
  UDPSocketProxy* CreateUDPSocketProxy(int32_t channel, int32_t player, Server* server);
  void SetUDPSocketOptions(UDPSocketProxy* socket);
  VideoTcpTask* FindTcpLink(int32_t serverId);
  int AddTcpLink(VideoTcpTask* task);
  int DeleteTcpLink(int32_t serverId);
  int DeleteTcpLink(VideoTcpTask* task);

  // ---- callbacks ----
  void SetRTPStreamSinkFunc(RTPStreamSinkFunc func);
  RTPStreamSinkFunc GetRTPStreamSinkFunc();
  void SetQorAckCallbackFunc(QorAckCallbackFunc func);
  QorAckCallbackFunc GetQorAckCallbackFunc();
  void SetQorDataCallbackFunc(QorDataCallbackFunc func);
  QorDataCallbackFunc GetQorDataCallbackFunc();
  void SetQorEventHandlerFunc(QorEventHandlerFunc func);
  QorEventHandlerFunc GetQorEventHandlerFunc();  // the library's dispatcher, never null
  void ProcessEventHandle(int32_t id, NET_ENG_EVENT event, void* data);

 private:
  friend class ServerEngine;
  friend class VideoTcpTask;

  Vennet();
  ~Vennet();
  Vennet(const Vennet&) = delete;
  Vennet& operator=(const Vennet&) = delete;

  // ---- streams of a server that goes ----
  // Asks the server to end each of its streams (QUIT), whatever the channel's slot.
  void ReleaseStreamsOf(Server* server);
  // Its link is gone: every socket of the server closes and its media link ends.
  void DropStreamsOf(Server* server);
  // Pieces of the deliveries. A held socket is one an assignment works on outside the UDP
  // mutex: it stays alive until given back.
  int RunUdpAssignment(UDPSocketProxy* socket, int32_t channel, int32_t player);
  int UpdateUdpPlayer(int32_t channel, int32_t oldPlayer, int32_t newPlayer);
  std::vector<UDPSocketProxy*> HoldUdpSocketsOf(Server* server);  // each held as by an assignment
  bool ReturnUdpSocket(UDPSocketProxy* socket, bool drop);        // false: the socket is gone
  void DropUdpSocketsOf(Server* server);
  int QuitTcpChannel(ServerEngine* engine, int32_t channel);

  // The whole directory in one zlib payload, adopted and cached; 0 or a facade code.
  int FetchCompressedDirectory(int32_t serverId, CameraGroupInfoList& list);

  // ---- tasks the facade made ----
  void AdoptTask(Task* task);
  void ForgetTask(Task* task);
  // A link leaving the list by itself (its destructor): no kill.
  void ForgetTcpLink(VideoTcpTask* link);
  // Replaces a silent link on a thread of the facade's own.
  void StartTcpReconnect(VideoTcpTask* link, std::vector<std::pair<int32_t, int32_t>> channels);

  struct EventHandlerNode {
    EventHandlerNode* next;
    QorEventHandlerFunc handler;
  };

  ServerPool* fServerPool = nullptr;
  CameraPool* fCameraPool = nullptr;
  OSQueue* fSocketQueue = nullptr;
  OSMutex* fMutex = nullptr;
  OSMutex* fUdpMutex = nullptr;
  RTPStreamSinkFunc fRtpSink = nullptr;
  QorAckCallbackFunc fAckCallback = nullptr;
  QorDataCallbackFunc fDataCallback = nullptr;
  EventHandlerNode* fEventHandlers = nullptr;
  std::list<VideoTcpTask*> fTcpLinks;
  vndir::DirectoryCache* fDirectoryCache = nullptr;
  OwnedTasks* fOwnedTasks = nullptr;
  LinkReconnects* fReconnects = nullptr;

  static Vennet* pstVNInstance;
  static ClientTask* fClientTask;
};
