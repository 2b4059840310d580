// Directory queries: the compressed whole-directory fetch with its cache, the per-command
// fetches on the information port, and the readers of the fixed directory records.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BlockingSocket.h"
#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "DirectoryCache.h"
#include "DirectoryRecords.h"
#include "DirectoryText.h"
#include "platform/message_box.h"
#include "protocol/VennetProto.h"
#include "vennet/Vennet.h"

using namespace VennetProto;

namespace {

constexpr size_t kMaxPayload = 65536;
constexpr size_t kTextBufferSize = 262144;  // the text must end before the last byte
constexpr const char* kTransferErrorText = "当从Qor接收数据时，网络通讯出错。";

// A server reference from the pool, given back on every path.
class ServerRef {
 public:
  ServerRef(ServerPool* pool, Server* server) : fPool(pool), fServer(server) {}
  ~ServerRef() {
    if (fServer) fPool->Release(fServer);
  }
  ServerRef(const ServerRef&) = delete;
  ServerRef& operator=(const ServerRef&) = delete;
  Server* operator->() const { return fServer; }
  Server* get() const { return fServer; }
  explicit operator bool() const { return fServer != nullptr; }

 private:
  ServerPool* fPool;
  Server* fServer;
};

int64_t DataWait() {
  return Vennet::Timings().dataWaitMsec;
}

// The server's login user name, bounded by its field.
std::string UserOf(Server* server) {
  const tagServerInfo& info = server->GetInfo();
  return std::string(info.user, strnlen(info.user, sizeof info.user));
}

// Connects sock to the server's information port; a failure is logged with failLog
// (address, error).
bool ConnectInfoPort(vnsock::BlockingSocket& sock, Server* server, const char* failLog) {
  const int r = sock.Connect(server->GetIp(), server->infoPort);
  if (r != 0) ServerLinkLogWrite(4, failLog, server->GetIp(), r);
  return r == 0;
}

// Sends a built line (n < 0: it could not be built); a failure is logged with failLog
// (keyword, address, error).
bool SendBuiltLine(vnsock::BlockingSocket& sock, Server* server, PROTO_CMD cmd, const char* line, int n,
                   const char* failLog) {
  const int r = n < 0 ? 0 : sock.SendAll(line, size_t(n));
  if (n >= 0 && r == 0) return true;
  ServerLinkLogWrite(4, failLog, PROTO_CMD_STR[cmd], server->GetIp(), r);
  return false;
}

// Socket results as the log shows them: the layer's number, or 0 for a closed peer / time-out.
int LogErr(int r) {
  return r > 0 ? r : 0;
}

// Receives a 4-byte little-endian count; 0 or a socket result.
int RecvCount(int fd, int32_t& count) {
  uint8_t b[4];
  const int r = vnsock::RecvExactFd(fd, b, sizeof b, DataWait());
  if (r == 0) count = int32_t(vndir::LoadLE32(b));
  return r;
}

// Reads the count that opens a reader's answer. A failed read (logged with recvFailLog) or a
// negative count (logged with badCountLog when there is one) gives VN_RECVFAIL.
int RecvRecordCount(int fd, int32_t& count, const char* recvFailLog, const char* badCountLog) {
  const int r = RecvCount(fd, count);
  if (r != 0) {
    ServerLinkLogWrite(4, recvFailLog, LogErr(r));
    return VN_RECVFAIL;
  }
  if (count < 0) {
    if (badCountLog != nullptr) ServerLinkLogWrite(4, badCountLog, count);
    return VN_RECVFAIL;
  }
  return 0;
}

// Reads one group record into a new group (texts cut to their widths by the decoder).
// 0, VN_RECVFAIL (logged with failLog) or VN_NOMEMORY.
int RecvGroupRecord(int fd, CameraGroup*& group, const char* failLog) {
  group = nullptr;
  uint8_t rec[vndir::kGroupRecordSize];
  const int r = vnsock::RecvExactFd(fd, rec, sizeof rec, DataWait());
  if (r != 0) {
    ServerLinkLogWrite(4, failLog, LogErr(r));
    return VN_RECVFAIL;
  }
  tagCameraGroupInfo info{};
  vndir::DecodeGroupRecord(rec, sizeof rec, info);
  group = new (std::nothrow) CameraGroup(info.id, info.serverId, info.name, info.desc, info.state);
  return group != nullptr ? 0 : VN_NOMEMORY;
}

// Creates a camera (texts already cut to their widths by the decoder) in group, indexing
// it in pool unless the pool already has that id; -1 for a duplicate in the group.
int AddDecodedCamera(const tagCameraInfo& rec, int32_t groupId, CameraGroup* group, CameraPool* pool,
                     int index, bool logDuplicate) {
  Camera* camera =
      new (std::nothrow) Camera(rec.id, groupId, rec.ip, rec.extInfo, rec.name, rec.desc, rec.state);
  if (camera == nullptr) return VN_NOMEMORY;
  if (group->AddCamera(camera) != 0) {
    if (logDuplicate) {
      ServerLinkLogWrite(2,
                         "nSend = %d, stuct size is %d. Fail to add Node %d,cameraID is %d, groupID is %d, "
                         "CameraIpAddr is %s, CameraName is %s.",
                         int(vndir::kCameraRecordSize), int(vndir::kCameraRecordSize), index, rec.id, groupId,
                         rec.ip, rec.name);
    }
    delete camera;
    return -1;
  }
  if (pool != nullptr) pool->Add(camera);  // a camera already indexed elsewhere keeps its entry
  return 0;
}

// Reads `count` camera records into group. Returns 0, -5 or -8; `failLog` names the reader.
int RecvCameraRecords(int fd, CameraGroup* group, CameraPool* pool, int32_t count, const char* failLog) {
  uint8_t rec[vndir::kCameraRecordSize];
  for (int32_t i = 0; i < count; ++i) {
    const int r = vnsock::RecvExactFd(fd, rec, sizeof rec, DataWait());
    if (r != 0) {
      ServerLinkLogWrite(4, failLog, LogErr(r));
      return VN_RECVFAIL;
    }
    tagCameraInfo info{};
    vndir::DecodeCameraRecord(rec, sizeof rec, info);
    if (AddDecodedCamera(info, group->GetId(), group, pool, int(i), true) == VN_NOMEMORY) return VN_NOMEMORY;
  }
  return 0;
}

// Fetches and inflates the compressed directory text; false on any transfer failure.
bool FetchDirectoryText(const char* ip, const std::string& user, std::vector<char>& text,
                        size_t& textLength) {
  vnsock::BlockingSocket sock;
  int r = sock.Connect(ip, Vennet::dirPort);
  if (r != 0) {
    ServerLinkLogWrite(4, "Connect to directory port %s:%d failed with error %d.", ip, int(Vennet::dirPort),
                       r);
    return false;
  }
  uint8_t hello[1 + sizeof(tagServerInfo::user)];
  hello[0] = uint8_t(user.size());
  std::memcpy(hello + 1, user.data(), user.size());
  if ((r = sock.SendAll(hello, 1 + user.size())) != 0) {
    ServerLinkLogWrite(4, "Send user name to directory port failed with error %d.", r);
    return false;
  }
  uint8_t lenBytes[3];
  if ((r = sock.RecvExact(lenBytes, sizeof lenBytes, DataWait())) != 0) {
    ServerLinkLogWrite(4, "Recv directory length failed with error %d.", LogErr(r));
    return false;
  }
  const size_t payloadLength = size_t(lenBytes[0]) | size_t(lenBytes[1]) << 8 | size_t(lenBytes[2]) << 16;
  if (payloadLength > kMaxPayload) {
    ServerLinkLogWrite(4, "Directory length %d is too large.", int(payloadLength));
    return false;
  }
  std::vector<uint8_t> payload(payloadLength);
  if ((r = sock.RecvExact(payload.data(), payloadLength, DataWait())) != 0) {
    ServerLinkLogWrite(4, "Recv directory failed with error %d.", LogErr(r));
    return false;
  }

  text.assign(kTextBufferSize, '\0');
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = payload.data();
  zs.avail_in = uInt(payloadLength);
  zs.next_out = reinterpret_cast<Bytef*>(text.data());
  zs.avail_out = uInt(kTextBufferSize);
  const int z = inflate(&zs, Z_FINISH);
  textLength = size_t(zs.total_out);
  inflateEnd(&zs);
  if (z != Z_STREAM_END || textLength >= kTextBufferSize) {
    ServerLinkLogWrite(4, "Inflate directory failed with %d (%d bytes).", z, int(textLength));
    return false;
  }
  return true;
}

// Per-command group fetch; 0 on success, else a facade code. Only a completed exchange
// changes the registry and fills the list: a failed one leaves both as they were.
int FetchGroupsPerCommand(Vennet* vn, int32_t serverId, CameraGroupInfoList& list) {
  ServerPool* pool = vn->GetServerPool();
  ServerRef server(pool, pool->Resolve(serverId));
  if (!server) return VN_NOTFOUND_SERVER;
  if (!server->IsActive()) {
    ServerLinkLogWrite(2, "Server is in inactive state, return directly.");
    return VN_SENDFAIL;
  }
  ServerLinkLogWrite(3, "Enter the GetAllCameraGroupInfo fuction, Server ID is %d.", serverId);
  vnsock::BlockingSocket sock;
  if (!ConnectInfoPort(sock, server.get(),
                       "GetAllCamerGroupInfo::Connect to server %s failed with error %d."))
    return VN_SENDFAIL;
  char line[PROTO_MAX_LINE];
  const int n = ProtoFormatCmd(line, GETCG, NextSeqNum(), "%s", UserOf(server.get()).c_str());
  if (!SendBuiltLine(sock, server.get(), GETCG, line, n,
                     "GetAllCamerGroupInfo::Send cmd %s to server %s failed with error %d."))
    return VN_SENDFAIL;
  Server fetched(server->GetId(), server->GetIp(), server->GetPort(), "", "");
  const int rr = vn->RecvAllCGInfo(sock.Fd(), &fetched);
  sock.Close();
  if (rr != 0) {
    ServerLinkLogWrite(4, "Get CameraGroup List error.");
    return rr;
  }
  server->Merge(&fetched);
  server->GetGroupInfos(list);
  return 0;
}

// Per-command camera fetch into the server's group; 0 or a facade code, with the same rule:
// a failed exchange changes nothing.
int FetchCamerasPerCommand(Vennet* vn, int32_t serverId, int32_t groupId, CameraInfoList& list) {
  ServerPool* pool = vn->GetServerPool();
  ServerRef server(pool, pool->Resolve(serverId));
  if (!server) return VN_NOTFOUND_SERVER;
  if (!server->IsActive()) {
    ServerLinkLogWrite(2, "Server is in inactive state, return directly.");
    return VN_SENDFAIL;
  }
  CameraGroup* group = server->FindGroup(groupId);
  if (group == nullptr) return VN_PARAMETERFAIL;
  ServerLinkLogWrite(3, "Enter the GetCameraDetail fuction, Server ID is %d, Group ID is %d.", serverId,
                     groupId);
  vnsock::BlockingSocket sock;
  if (!ConnectInfoPort(sock, server.get(), "GetCameraDetailInfo::Connect to Server %s failed with error %d."))
    return VN_SENDFAIL;
  char line[PROTO_MAX_LINE];
  const int n =
      ProtoFormatCmd(line, GETCAMERINCG, NextSeqNum(), "%d %s", int(groupId), UserOf(server.get()).c_str());
  if (!SendBuiltLine(sock, server.get(), GETCAMERINCG, line, n,
                     "GetCameraDetailInfo::Send cmd %s to server %s failed with error %d."))
    return VN_SENDFAIL;
  // Cameras received into the temporary group that a failure discards leave the pool with it.
  CameraGroup fetched(groupId, server->GetId(), "", "", 0);
  const int rr = vn->RecvAllCameraInfoInCG(sock.Fd(), &fetched);
  sock.Close();
  if (rr != 0) {
    ServerLinkLogWrite(4, "Get Camera List error.");
    return rr;
  }
  group->Merge(&fetched);
  group->GetCameraInfos(list);
  ServerLinkLogWrite(3, "GetAllCameraInfo::nodeCount is %d.", int(list.size()));
  return 0;
}

}  // namespace

// ---- compressed mode (with per-command fall-back when the marker asks for it) ----

CameraGroupInfoList* Vennet::GetAllCamerGroupInfoInServer(int32_t serverId) {
  auto* list = new (std::nothrow) CameraGroupInfoList;
  if (list == nullptr) return nullptr;
  const bool fetched = vndir::GetDirectoryMode() == vndir::DirectoryMode::kPerCommand
                           ? FetchGroupsPerCommand(this, serverId, *list) == 0
                           : FetchCompressedDirectory(serverId, *list) == 0;
  if (!fetched) {
    DeleteList(list);
    return nullptr;
  }
  return list;
}

int Vennet::FetchCompressedDirectory(int32_t serverId, CameraGroupInfoList& list) {
  ServerRef server(fServerPool, fServerPool->Resolve(serverId));
  if (!server) return VN_NOTFOUND_SERVER;
  if (!server->IsActive()) return VN_SENDFAIL;

  std::vector<char> text;
  size_t textLength = 0;
  if (!FetchDirectoryText(server->GetIp(), UserOf(server.get()), text, textLength)) {
    // Nothing is adopted: the registry and the cached directory stay as they were.
    plat::ShowMessageBox(kTransferErrorText, "Info", 0, ServerLinkMessageBox);
    return VN_RECVFAIL;
  }
  vndir::DirectoryEntries entries = vndir::ParseDirectoryText(text.data(), textLength);

  Server fetched(server->GetId(), server->GetIp(), server->GetPort(), "", "");
  for (const vndir::GroupEntry& g : entries) {
    char name[sizeof(tagCameraGroupInfo::name)];
    char desc[sizeof(tagCameraGroupInfo::desc)];
    vndir::CopyCutText(name, sizeof name, g.name.data(), g.name.size());
    vndir::CopyCutText(desc, sizeof desc, g.desc.data(), g.desc.size());
    CameraGroup* group = new (std::nothrow) CameraGroup(g.id, server->GetId(), name, desc, 0);
    if (group == nullptr) return VN_NOMEMORY;
    if (fetched.AddGroup(group) != 0) delete group;
  }
  fDirectoryCache->Replace(serverId, std::move(entries));
  server->Merge(&fetched);
  server->GetGroupInfos(list);
  return 0;
}

CameraInfoList* Vennet::GetCameraDetailInfoInGroup(int32_t serverId, int32_t groupId) {
  if (vndir::GetDirectoryMode() == vndir::DirectoryMode::kPerCommand) {
    auto* list = new (std::nothrow) CameraInfoList;
    if (list == nullptr) return nullptr;
    if (FetchCamerasPerCommand(this, serverId, groupId, *list) != 0) {
      DeleteList(list);
      return nullptr;
    }
    return list;
  }

  ServerRef server(fServerPool, fServerPool->Resolve(serverId));
  if (!server || !server->IsActive()) return nullptr;
  CameraGroup* group = server->FindGroup(groupId);
  if (group == nullptr) return nullptr;

  // A group this server's cached directory does not hold merges an empty set: the group
  // loses its cameras.
  CameraGroup fetched(groupId, server->GetId(), "", "", 0);
  if (const auto entry = fDirectoryCache->FindGroup(serverId, groupId)) {
    for (const vndir::CameraEntry& c : entry->cameras) {
      tagCameraInfo info{};
      info.id = vndir::NormalizeCameraId(c.id);
      info.extInfo = c.extInfo;
      info.state = c.state;
      vndir::CopyCutText(info.ip, sizeof info.ip, c.ip.data(), c.ip.size());
      vndir::CopyCutText(info.name, sizeof info.name, c.name.data(), c.name.size());
      vndir::CopyCutText(info.desc, sizeof info.desc, c.desc.data(), c.desc.size());
      if (AddDecodedCamera(info, groupId, &fetched, fCameraPool, 0, false) == VN_NOMEMORY) return nullptr;
    }
  }
  group->Merge(&fetched);
  auto* list = new (std::nothrow) CameraInfoList;
  if (list != nullptr) group->GetCameraInfos(*list);
  return list;
}

CamChannelInfoList* Vennet::RetrieveCameraChannelInfo(int32_t serverId, int32_t cameraId) {
  auto* list = new (std::nothrow) CamChannelInfoList;
  if (list == nullptr) return nullptr;
  if (vndir::GetDirectoryMode() == vndir::DirectoryMode::kPerCommand) {
    if (RetrieveCameraChannelInfo(serverId, cameraId, *list) != 0) {
      DeleteList(list);
      return nullptr;
    }
    return list;
  }
  // Served from the cache of this server's last compressed fetch.
  for (const tagCamChannelInfo& info : fDirectoryCache->ChannelsOfCamera(serverId, cameraId)) {
    auto* rec = new (std::nothrow) tagCamChannelInfo(info);
    if (rec == nullptr) break;
    list->push_back(rec);
  }
  return list;
}

// ---- per-command mode ----

int Vennet::GetAllCamerGroupInfoInServer(int32_t serverId, CameraGroupInfoList& list) {
  return FetchGroupsPerCommand(this, serverId, list);
}

int Vennet::GetCameraDetailInfoInGroup(int32_t serverId, int32_t groupId, CameraInfoList& list) {
  return FetchCamerasPerCommand(this, serverId, groupId, list);
}

int Vennet::RetrieveCameraChannelInfo(int32_t serverId, int32_t cameraId, CamChannelInfoList& list) {
  ServerLinkLogWrite(2, "RetrieveCameraChannelInfo for camera %d.", cameraId);
  Server* rawServer = nullptr;
  int fd = -1;
  if (ConnectServerDataPort(serverId, rawServer, fd) != 0) {
    ServerLinkLogWrite(2, "RetrieveLgFromServer.::error1");
    return VN_SENDFAIL;
  }
  ServerRef server(fServerPool, rawServer);
  vnsock::BlockingSocket sock(fd);

  char line[PROTO_MAX_LINE];
  const int n = ProtoFormatCmd(line, GETCHANNELINFO, NextSeqNum(), "%d", int(cameraId));
  if (n < 0 || sock.SendAll(line, size_t(n)) != 0) {
    ServerLinkLogWrite(2, "RetrieveLgFromServer.error2");
    return 0;
  }

  // One answer line; receive until its CR LF has arrived.
  constexpr size_t kAnswerSize = 4096;
  auto answer = std::make_unique<char[]>(kAnswerSize);
  auto buf = std::make_unique<PROTO_BUF>();
  size_t have = 0;
  for (;;) {
    if (have >= kAnswerSize - 1) {
      ServerLinkLogWrite(5, "The num we recv. is too short.");
      return 0;  // no line within the buffer: nothing usable
    }
    size_t got = 0;
    const int r = sock.RecvSome(answer.get() + have, kAnswerSize - 1 - have, DataWait(), got);
    if (r == vnsock::kTimedOut) return VN_RECVFAIL;
    if (r == vnsock::kPeerClosed) return 0;
    if (r != 0) {
      ServerLinkLogWrite(4, "SendAndWaitCmd recv failed with error %d.", r);
      return 0;
    }
    have += got;
    if (ProtoParseLine(answer.get(), int(have), buf.get()) >= 0) break;
    ServerLinkLogWrite(5, "The num we recv. is too short.");
  }
  for (int i = 0; i < buf->paraNum && i < PROTO_PARA_NUM; ++i) {
    tagCamChannelInfo info{};
    if (!vndir::DecodeChannelParam(buf->paras[i], strnlen(buf->paras[i], PROTO_PARA_LEN), info)) continue;
    auto* rec = new (std::nothrow) tagCamChannelInfo(info);
    if (rec == nullptr) break;
    list.push_back(rec);
  }
  return 0;
}

// ---- readers of the fixed directory records ----

int Vennet::RecvAllCGInfo(int socket, Server* server) {
  if (server == nullptr) return VN_PARAMETERFAIL;
  static const char kRecvFailed[] = "RecvAllCGInfo::Recv failed with error %d.";
  int32_t count = 0;
  int r = RecvRecordCount(socket, count, kRecvFailed, "RecvAllCGInfo::bad count %d.");
  if (r != 0) return r;
  for (int32_t i = 0; i < count; ++i) {
    CameraGroup* group = nullptr;
    if ((r = RecvGroupRecord(socket, group, kRecvFailed)) != 0) return r;
    if (server->AddGroup(group) != 0) delete group;
  }
  return 0;
}

int Vennet::RecvAllCameraInfoInCG(int socket, CameraGroup* group) {
  if (group == nullptr) return VN_PARAMETERFAIL;
  int32_t count = 0;
  const int r = RecvRecordCount(socket, count, "RecvAllCameraInfoInCG::Recv failed with error %d.",
                                "RecvAllCameraInfoInCG::bad count %d.");
  if (r != 0 || count == 0) return r;
  ServerLinkLogWrite(2, "RecvAllCameraInfoInCG::nodeCount is %d.", count);
  return RecvCameraRecords(socket, group, fCameraPool, count,
                           "RecvAllCameraInfoInCG::Recv failed with error %d.");
}

int Vennet::RecvCameraInfo(int socket, CameraGroup* group) {
  if (group == nullptr) return VN_PARAMETERFAIL;
  int32_t count = 0;
  const int r = RecvRecordCount(socket, count, "Recv failed with error %d.", nullptr);
  if (r != 0) return r;
  return RecvCameraRecords(socket, group, fCameraPool, count, "Recv failed with error %d.");
}

int Vennet::RecvCameraGroupInfo(int socket, Server* server) {
  if (server == nullptr) return VN_PARAMETERFAIL;
  static const char kRecvFailed[] = "Recv failed with error %d.";
  int32_t count = 0;
  int r = RecvRecordCount(socket, count, kRecvFailed, nullptr);
  if (r != 0) return r;
  for (int32_t i = 0; i < count; ++i) {
    CameraGroup* received = nullptr;
    if ((r = RecvGroupRecord(socket, received, kRecvFailed)) != 0) return r;
    std::unique_ptr<CameraGroup> group(received);
    // The group's cameras follow it on the wire even when the group is a duplicate.
    const int rc = RecvCameraInfo(socket, group.get());
    if (server->AddGroup(group.get()) == 0) group.release();
    if (rc != 0) return rc;
  }
  return 0;
}
