// Records, events, callbacks and result codes exchanged through the server link's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

// Result codes of the facade.
enum {
  VN_SUCCESS = 0,
  VN_FAIL = -1,             // a session step failed
  VN_AUTHFAIL = -2,         // login refused (530 or 431)
  VN_CMDFAIL = -3,          // command not sent
  VN_PARAMETERFAIL = -4,    // bad arguments
  VN_NOMEMORY = -5,
  VN_NOTFOUND_CAMERA = -6,  // camera or its server not found
  VN_DUPLICATE = -7,        // already registered; the info record is filled
  VN_RECVFAIL = -8,
  VN_SENDFAIL = -9,         // connection or send failure, or server not active
  VN_NOTFOUND_SERVER = -10,
  VN_REPLYFAIL = -11,       // no or malformed reply, or facade mutex busy
  VN_CONNECTTYPE = -13,     // registered with another connect type
};

// Connect types: how a server delivers streams.
enum { VN_CONNECT_UDP = 1, VN_CONNECT_TCP = 2 };

struct tagServerInfo {
  int32_t id;
  int32_t port;
  char ip[20];
  char name[50];
  char desc[100];
  char user[32];
  char password[32];  // as sent at login (after the password transform)
  int32_t state;
};

struct tagCameraGroupInfo {
  int32_t id;
  int32_t serverId;
  char name[50];
  char desc[100];
  int32_t state;
};

struct tagCameraInfo {
  int32_t id;
  int32_t groupId;
  int32_t extInfo;
  char ip[20];
  char name[50];
  char desc[100];
  int32_t state;  // 0 online, 1 offline
};

struct tagCamChannelInfo {
  int32_t cameraId;
  int32_t channelId;
  char name[52];
};

// One node of a bulk-transfer result; node and record are malloc'ed, the caller frees both.
struct tagContentListNode {
  tagContentListNode* next;
  void* record;
};

// Administration records: byte blocks defined by the server, passed through unchanged
// (except the user record's password).
struct tagLoginUserInfo {
  uint8_t bytes[76];
};
struct tagUserInfo {
  static constexpr size_t kPasswordOffset = 132;
  static constexpr size_t kPasswordSize = 33;  // up to 32 characters and the NUL
  uint8_t bytes[176];
};
struct tagResourceInfo {
  uint8_t bytes[172];
};
struct tagLogicGroup {
  uint8_t bytes[156];
};
struct tagServerPropInfo {
  uint8_t bytes[208];
};

enum NET_ENG_EVENT {
  NET_EVENT_CAMJOIN = 0,
  NET_EVENT_CAMEXIT = 1,
  NET_EVENT_SERVERLOST = 2,
  NET_EVENT_ALARM = 3,
  NET_EVENT_MOTION = 4,
  NET_EVENT_VIDEOSTART = 5,
  NET_EVENT_DISKOK = 6,
  NET_EVENT_DISKFULL = 7,
  NET_EVENT_STATIONREBOOT = 8,
  NET_EVENT_STATIONADD = 9,
  NET_EVENT_STATIONDEL = 10,
  NET_EVENT_VIDEOPLANADD = 11,
  NET_EVENT_VIDEOPLANDEL = 12,
  NET_EVENT_UARTDATA = 14,
};

// Called on the server link's task thread; the packet belongs to the caller.
typedef void (*RTPStreamSinkFunc)(int32_t player, uint8_t* packet, int32_t length);
// Replies to commands nobody waits for (first parameter of the command, the reply line).
typedef void (*QorAckCallbackFunc)(int32_t id, uint8_t* text, int32_t length);
// Station and video-plan notices with first parameter 0 (data is the parsed PROTO_BUF).
typedef void (*QorDataCallbackFunc)(void* protoBuf);
// Camera and server events; data is valid only during the call.
typedef void (*QorEventHandlerFunc)(int32_t id, NET_ENG_EVENT event, void* data);

typedef std::list<tagServerInfo*> ServerInfoList;
typedef std::list<tagCameraGroupInfo*> CameraGroupInfoList;
typedef std::list<tagCameraInfo*> CameraInfoList;
typedef std::list<tagCamChannelInfo*> CamChannelInfoList;
typedef std::list<int32_t> ResourceIdList;

// Timing constants of the server link. Tests shorten them through
// Vennet::SetTimingsForTest; the defaults are the system's.
struct VennetTimings {
  int64_t heartbeatMsec = 120000;    // between heartbeats
  int64_t retryMsec = 5000;          // heartbeat resend and deferred deletion
  int64_t replyWaitMsec = 5000;      // each wait for a control reply or a link step
  int64_t keepAliveMsec = 30000;     // UDP RECVPORT keep-alives
  int64_t tcpLinkTimeoutMsec = 60000;  // TCP media link heartbeat and silence limit
  int64_t dataWaitMsec = 6000;       // directory and data-port reads
  int64_t startupSettleMsec = 1000;  // pause after the runtime kit starts
};
