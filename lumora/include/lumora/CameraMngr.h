// The playback engine's facade over the server link: servers, the camera directory, the live
// camera list with the player shown on each channel, commands and serial data to cameras, and
// camera events for the client.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "lumora/Lumora.h"

struct _CAM_SERVER_INFO {
  int32_t serverId;
  char name[64];
  char ip[32];
  int32_t port;
  int32_t state;
};

struct _CAM_GROUP_INFO {
  int32_t groupId;
  char name[64];
  int32_t serverId;
  int32_t state;
};

struct _CAM_INFO {
  int32_t cameraId;
  char idText[64];
  char ipAddr[32];
  int32_t players[4];  // player index per channel, -1 for none
  char name[64];
  int32_t groupId;
  int32_t serverId;
  int32_t offline;  // 0 on line; -1 also marks an entry not yet confirmed by a refresh
};

struct _CAM_CHANNEL_INFO {
  int32_t channelId;
  int32_t cameraId;
  char name[64];
  int32_t player;  // always -1 when returned
  int32_t reserved;
};

// Channel word: bits 0-15 camera id, bits 16-23 channel number; -1 means no camera.
struct CameraLinkCallbacks;

class CCameraMngr {
 public:
  static CCameraMngr* getInstance();
  static void releaseInstance();
  static void Exit();

  int SetCallbackFunc(MP_ENG_CALLBACK callback, void* user);
  void EventHandler(MP_ENG_EVENT event, int index, void* data);

  int ConnectServer(const char* ip, int port, const char* user, const char* password, _CAM_SERVER_INFO* out,
                    int proto);
  int DisconnectServer(int serverId);

  int RetrieveCamGroupListFromServer(int serverId, std::list<_CAM_GROUP_INFO>* list);
  int RetrieveCamGroupArrayFromServer(int serverId, _CAM_GROUP_INFO** out);
  void FreeCamGroupList(std::list<_CAM_GROUP_INFO>& list);
  void FreeCamGroupArray(_CAM_GROUP_INFO* array);

  int RetrieveCamListFromServer(int serverId, int groupId, std::list<_CAM_INFO>* list);
  int RetrieveCamArrayFromServer(int serverId, int groupId, _CAM_INFO** out);
  void FreeCamList(std::list<_CAM_INFO>& list);
  void FreeCamArray(_CAM_INFO* array);

  int RetrieveCamChannelListFromServer(int serverId, int cameraId, std::list<_CAM_CHANNEL_INFO>* list);
  int RetrieveCamChannelArrayFromServer(int serverId, int cameraId, _CAM_CHANNEL_INFO** out);
  void FreeCamChannelList(std::list<_CAM_CHANNEL_INFO>& list);
  void FreeCamChannelArray(_CAM_CHANNEL_INFO* array);

  // The live list with its lock held; ReleaseLiveCameras lets the lock go.
  std::list<_CAM_INFO>& GetLiveCameras();
  void ReleaseLiveCameras();
  std::list<_CAM_INFO> GetLiveCamerasAndRelease();

  int AssignPlayer(int playerIndex, int channelWord);
  int GetLinkPlayer(int channelWord);

  int SendControlCmd(int channelWord, const char* commandLine);
  int SendUARTData(int channelWord, const char* bytes, int length);
  int GetGPSInfo(int channelWord, int* longitude, int* latitude);

 private:
  friend struct CameraLinkCallbacks;

  CCameraMngr();
  ~CCameraMngr();
  CCameraMngr(const CCameraMngr&) = delete;
  CCameraMngr& operator=(const CCameraMngr&) = delete;

  void OnCameraJoin(int channelWord, const char* address);
  void OnCameraExit(int channelWord);
  void OnUartData(int channelWord, const char* escaped);
  int AssignOnServer(int channelWord, int playerIndex);
  void SetLiveSlot(int camera, int slot, int playerIndex);

  std::mutex m_callbackLock;  // the handler and its data, set and read as one
  MP_ENG_CALLBACK m_callback = nullptr;
  void* m_user = nullptr;
  // Guards the live camera list; a callback holding it may call GetLinkPlayer.
  std::recursive_mutex m_lock;
};
