// Bulk data exchanges on a server's information port: one blocking connection per exchange.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BlockingSocket.h"
#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "ContentChain.h"
#include "DirectoryRecords.h"
#include "FixedText.h"
#include "protocol/VennetProto.h"
#include "vennet/Vennet.h"

using namespace VennetProto;

namespace {

int64_t DataWait() {
  return Vennet::Timings().dataWaitMsec;
}
// Turns the negative outcomes into 0 for the log: kTimedOut (-2) logs 0, while an error number
// such as 111 stays 111.
int LogErr(int r) {
  return r > 0 ? r : 0;
}

constexpr const char* kDataConnectFailed = "RecvAllData::Connect to server %s failed with error %d.";

// Resolves the server, refuses an inactive one and connects to its information port; a
// failed connect is logged with connectFailLog (address, error). 0 with a reference taken
// and the connected socket, VN_NOTFOUND_SERVER or VN_SENDFAIL.
int OpenInfoPort(ServerPool* pool, int32_t serverId, const char* connectFailLog, Server*& server, int& fd) {
  server = nullptr;
  fd = -1;
  // Resolve hands over a reference, so both failure paths below must release it.
  Server* found = pool->Resolve(serverId);
  if (found == nullptr) return VN_NOTFOUND_SERVER;
  if (!found->IsActive()) {
    ServerLinkLogWrite(2, "Server is in inactive state, return directly.");
    pool->Release(found);
    return VN_SENDFAIL;
  }
  vnsock::BlockingSocket sock;
  const int r = sock.Connect(found->GetIp(), found->infoPort);
  if (r != 0) {
    ServerLinkLogWrite(4, connectFailLog, found->GetIp(), r);
    pool->Release(found);
    return VN_SENDFAIL;
  }
  // Set only now that nothing can fail any more; a caller that sees an error finds server null and
  // has nothing to release.
  server = found;
  // Detaches the descriptor, since sock would otherwise close it on leaving this function.
  fd = sock.Release();
  return 0;
}

// The server reference and the socket of one exchange, both given back on every path.
class DataLink {
 public:
  explicit DataLink(Vennet* vn) : fVennet(vn) {}
  ~DataLink() {
    fSocket.Close();
    // fServer stays null unless Open succeeded, so a failed link gives back nothing.
    if (fServer) fVennet->GetServerPool()->Release(fServer);
  }
  // A copy would release the same server reference twice.
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;

  // To be called once per link: a second call would overwrite fServer without releasing the first
  // reference. connectFailLog must be a format that takes a string and an int.
  int Open(int32_t serverId, const char* connectFailLog = kDataConnectFailed) {
    int fd = -1;
    const int r = OpenInfoPort(fVennet->GetServerPool(), serverId, connectFailLog, fServer, fd);
    if (r == 0) fSocket = vnsock::BlockingSocket(fd);
    return r;
  }
  Server* server() const { return fServer; }
  vnsock::BlockingSocket& socket() { return fSocket; }
  const char* ip() const { return fServer ? fServer->GetIp() : ""; }

  // Waits for the server's one-byte acknowledgement; 0 or a socket result.
  int WaitAck() {
    // Only the arrival of the byte counts; its value is not looked at.
    uint8_t ack = 0;
    return fSocket.RecvExact(&ack, 1, DataWait());
  }

 private:
  Vennet* fVennet;
  Server* fServer = nullptr;
  vnsock::BlockingSocket fSocket;
};

// The user name, terminated even when it fills its whole field.
const char* UserOf(Server* server, char (&out)[sizeof(tagServerInfo::user) + 1]) {
  vntext::CopyField(out, server->GetInfo().user);
  return out;
}

// Sends a built line; a line that could not be built (-1) is reported as result -1.
int SendLine(DataLink& link, const char* line, int length) {
  return length < 0 ? -1 : link.socket().SendAll(line, size_t(length));
}

const char* Keyword(Vennet::PROTO_CMD cmd) {
  // The range check keeps an unknown command from reading outside the keyword table.
  return cmd >= 0 && cmd < PROTO_CMD_NUM ? PROTO_CMD_STR[cmd] : "INVALID";
}

// A parameter goes on the line as it is: a space or a comma would split it into others, CR
// or LF would end the line early and let the rest pass for a command of its own.
bool FitsOnTheLine(const char* param, Vennet::PROTO_CMD cmd) {
  if (std::strpbrk(param, " ,\r\n") == nullptr) return true;
  ServerLinkLogWrite(4, "Parameter of cmd %s refused: it holds a space, a comma or a line end.",
                     Keyword(cmd));
  return false;
}

// A send that failed is logged with failLog (command keyword, server address, error).
bool Sent(DataLink& link, Vennet::PROTO_CMD cmd, int result, const char* failLog) {
  if (result == 0) return true;
  ServerLinkLogWrite(4, failLog, Keyword(cmd), link.ip(), result);
  return false;
}

// Waits for the server's acknowledgement; a missing one is logged with failLog (command
// keyword, error).
bool Acked(DataLink& link, Vennet::PROTO_CMD cmd, const char* failLog) {
  const int r = link.WaitAck();
  if (r == 0) return true;
  ServerLinkLogWrite(5, failLog, Keyword(cmd), LogErr(r));
  return false;
}

// The command line alone, acknowledged, then one data block, acknowledged.
bool SendBlock(DataLink& link, Vennet::PROTO_CMD cmd, const void* data, int32_t length,
               const char* lineAckLog, const char* blockAckLog) {
  static const char kSendFailed[] = "SendUserData cmd %s to server %s failed with error %d.";
  char line[PROTO_MAX_LINE];
  const int n = ProtoFormatCmd(line, cmd, NextSeqNum(), "");
  // The steps run in this order and the first failure skips the rest, so the block is not sent
  // before the server has acknowledged the line. With length 0 no block bytes go out, but the
  // second acknowledgement is still awaited.
  return Sent(link, cmd, SendLine(link, line, n), kSendFailed) && Acked(link, cmd, lineAckLog) &&
         Sent(link, cmd, link.socket().SendAll(data, size_t(length)), kSendFailed) &&
         Acked(link, cmd, blockAckLog);
}

using vnchain::FreeChain;

// Receives a count and that many records of recordLength bytes into a malloc'ed chain.
// prefix names the caller in the log. Returns the head (null for no records or a failure).
tagContentListNode* RecvRecordChain(vnsock::BlockingSocket& sock, int32_t recordLength, const char* prefix) {
  uint8_t countBytes[4];
  int r = sock.RecvExact(countBytes, sizeof countBytes, DataWait());
  if (r != 0) {
    ServerLinkLogWrite(4, "%sRecv failed with error %d.", prefix, LogErr(r));
    return nullptr;
  }
  // The count is little-endian and signed: 02 00 00 00 announces two records, FF FF FF FF reads as
  // -1 and is refused below.
  const int32_t count = int32_t(vndir::LoadLE32(countBytes));
  if (count < 0) {
    ServerLinkLogWrite(4, "%sbad record count %d.", prefix, count);
    return nullptr;
  }
  tagContentListNode* head = nullptr;
  // Always the address of the link to fill next, so records are appended in the order received.
  tagContentListNode** tail = &head;
  for (int32_t i = 0; i < count; ++i) {
    void* record = std::malloc(size_t(recordLength));
    if (record == nullptr) {
      ServerLinkLogWrite(4, "%sno memory for len %d.", prefix, recordLength);
      FreeChain(head);
      return nullptr;
    }
    // All or nothing: if a record is cut short, those already received are freed too, and the
    // caller does not get a partial list. The wait applies to each receive, not to the whole
    // transfer.
    if ((r = sock.RecvExact(record, size_t(recordLength), DataWait())) != 0) {
      ServerLinkLogWrite(4, "RecvAllCGInfo::Recv failed with error %d.", LogErr(r));
      std::free(record);
      FreeChain(head);
      return nullptr;
    }
    auto* node = static_cast<tagContentListNode*>(std::malloc(sizeof(tagContentListNode)));
    if (node == nullptr) {
      ServerLinkLogWrite(4, "%sno memory for ContentListNode %d.", prefix, int(i));
      // The record is not in the chain yet, so FreeChain would miss it.
      std::free(record);
      FreeChain(head);
      return nullptr;
    }
    node->next = nullptr;
    node->record = record;
    *tail = node;
    tail = &node->next;
  }
  // Ownership passes to the caller, who frees nodes and records. A count of 0 gives null just like
  // a failure; only the log tells them apart.
  return head;
}

}  // namespace

// Unlike the exchanges below, no DataLink cleans up here: after a 0 result the caller must close
// the socket and release the server reference.
int Vennet::ConnectServerDataPort(int32_t serverId, Server*& server, int& socket) {
  return OpenInfoPort(fServerPool, serverId, kDataConnectFailed, server, socket);
}

tagContentListNode* Vennet::RecvAllData(int32_t serverId, PROTO_CMD cmd, int32_t recordLength) {
  // Must be positive, as it is the size of each record's allocation and receive.
  if (recordLength <= 0) return nullptr;
  DataLink link(this);
  if (link.Open(serverId) != 0) return nullptr;

  char line[PROTO_MAX_LINE];
  char user[sizeof(tagServerInfo::user) + 1];
  int n;
  // These list commands carry the server's stored user name as their parameter; the others go out
  // without one.
  switch (cmd) {
    case GETRESOURCELIST:
    case GETUSERLIST:
    case GETLOGICGROUPLIST:
    case GETALLSTATION:
    case GETALLVP:
      n = ProtoFormatCmd(line, cmd, NextSeqNum(), "%s", UserOf(link.server(), user));
      break;
    default:
      n = ProtoFormatCmd(line, cmd, NextSeqNum(), "");
      break;
  }
  if (!Sent(link, cmd, SendLine(link, line, n),
            "RecvAllData::Send cmd %s to server %s failed with error %d."))
    return nullptr;
  // The records follow the command line directly, without an acknowledgement in between. The
  // connection closes when link goes out of scope, after the chain is complete.
  return RecvRecordChain(link.socket(), recordLength, "RecvAllData::");
}

tagContentListNode* Vennet::RecvDataWithParam(int32_t serverId, PROTO_CMD cmd, const char* param,
                                              int32_t recordLength) {
  if (recordLength <= 0 || param == nullptr || !FitsOnTheLine(param, cmd)) return nullptr;
  // Checked before Open, which would call Resolve through this pointer.
  if (fServerPool == nullptr) {
    ServerLinkLogWrite(4, "RecvDataWithParam::pstServerPool is null.");
    return nullptr;
  }
  DataLink link(this);
  if (link.Open(serverId) != 0) return nullptr;

  char line[PROTO_MAX_LINE];
  char user[sizeof(tagServerInfo::user) + 1];
  // GETLGRES takes two parameters: with user bob and param 7 the line carries "bob 7", while any
  // other command carries just "7".
  const int n = cmd == GETLGRES
                    ? ProtoFormatCmd(line, cmd, NextSeqNum(), "%s %s", UserOf(link.server(), user), param)
                    : ProtoFormatCmd(line, cmd, NextSeqNum(), "%s", param);
  if (!Sent(link, cmd, SendLine(link, line, n),
            "RecvDataWithParam::Send cmd %s to server %s failed with error %d."))
    return nullptr;
  return RecvRecordChain(link.socket(), recordLength, "RecvDataWithParam::");
}

int Vennet::RecvData(int32_t serverId, PROTO_CMD cmd, void* buffer, int32_t length) {
  if (buffer == nullptr || length < 0) return VN_PARAMETERFAIL;
  DataLink link(this);
  // Every failure to open, an unknown server included, is reported as VN_SENDFAIL.
  if (link.Open(serverId) != 0) return VN_SENDFAIL;

  char line[PROTO_MAX_LINE];
  const int n = ProtoFormatCmd(line, cmd, NextSeqNum(), "");
  if (!Sent(link, cmd, SendLine(link, line, n), "RecvData::Send cmd %s to server %s failed with error %d."))
    return VN_SENDFAIL;
  // A socket with room to send counts as ready, so this usually returns at once; the real wait for
  // the answer is in RecvSome below.
  const int ready = link.socket().Wait(vnsock::kReadable | vnsock::kWritable, DataWait());
  if (ready <= 0) {
    ServerLinkLogWrite(4, "RecvData::Recv failed with error %d.", ready < 0 ? -ready : 0);
    return VN_SENDFAIL;
  }
  if (ready & vnsock::kWritable) ServerLinkLogWrite(4, "RecvData::Connect successfully.");
  if (ready & vnsock::kReadable) ServerLinkLogWrite(4, "RecvData::Read successfully.");

  auto* out = static_cast<char*>(buffer);
  size_t have = 0;
  // There is no count or length in front of the answer, so the loop ends only when length bytes
  // have arrived. A shorter answer ends in VN_SENDFAIL with the buffer partly filled.
  while (have < size_t(length)) {
    size_t got = 0;
    const int r = link.socket().RecvSome(out + have, size_t(length) - have, DataWait(), got);
    if (r == vnsock::kPeerClosed) {
      ServerLinkLogWrite(4, "RecvData::Shutdown by the server.");
      return VN_SENDFAIL;
    }
    if (r == vnsock::kTimedOut) {
      ServerLinkLogWrite(4, "RecvData2::Recv failed with error %d.", 0);
      return VN_SENDFAIL;
    }
    if (r != 0) {
      ServerLinkLogWrite(4, "RecvData1::Recv failed with error %d.", r);
      return VN_SENDFAIL;
    }
    have += got;
  }
  return 0;
}

// There is no result; a caller can learn of a failure only from the log.
void Vennet::SendUserData(int32_t serverId, PROTO_CMD cmd, const void* data, int32_t length) {
  if (length < 0 || (data == nullptr && length > 0)) return;
  DataLink link(this);
  if (link.Open(serverId) != 0) return;
  SendBlock(link, cmd, data, length,
            "SendUserData1::Recv. cmd %s. the return code failed, the error code is %d.",
            "SendUserData2::Recv. cmd %s.the return code failed, the error code is %d.");
}

// Sends the block as the shorter overload does, then the record count and the records. The chain
// is only read and remains the caller's to free; each of its records must hold recordLength bytes.
void Vennet::SendUserData(int32_t serverId, PROTO_CMD cmd, const void* data, int32_t length,
                          tagContentListNode* list, int32_t recordLength, int32_t count) {
  if (length < 0 || (data == nullptr && length > 0) || recordLength < 0 || count < 0) return;
  DataLink link(this);
  if (link.Open(serverId) != 0) return;

  if (!SendBlock(link, cmd, data, length,
                 "SendUserData5::cmd %s Recv. the return code failed, the error code is %d.",
                 "SendUserData6::cmd %s Recv. the return code failed, the error code is %d."))
    return;
  // Never announce more records than the chain holds.
  int32_t available = 0;
  // The smaller of the two numbers wins: count 5 with 3 nodes announces 3, count 2 with 3 nodes
  // announces 2.
  for (tagContentListNode* node = list; node != nullptr && available < count; node = node->next) ++available;
  uint8_t countBytes[4];
  vndir::StoreLE32(countBytes, uint32_t(available));
  // The count is sent and acknowledged even when it is 0, and the exchange then ends.
  if (!Sent(link, cmd, link.socket().SendAll(countBytes, sizeof countBytes),
            "SendUserData cmd %s to server %s failed with error %d.") ||
      !Acked(link, cmd, "SendUserData7::cmd %s Recv. the return code failed, the error code is %d."))
    return;
  tagContentListNode* node = list;
  // node cannot be null inside the loop, because available was counted on this same chain.
  for (int32_t i = 0; i < available; ++i, node = node->next) {
    int r;
    if ((r = link.socket().SendAll(node->record, size_t(recordLength))) != 0) {
      ServerLinkLogWrite(4, "ClientTSession::SendData len is diff. Failed with error %d.", r);
      return;
    }
    // Each record waits for its own acknowledgement before the next one goes out. On failure the
    // server may already have received some of them.
    if ((r = link.WaitAck()) != 0) {
      ServerLinkLogWrite(5,
                         r == vnsock::kPeerClosed
                             ? "SendUserData9::Recv. the return code failed, the error code is %d."
                             : "SendUserData8::Recv. the return code failed, the error code is %d.",
                         LogErr(r));
      return;
    }
  }
}

int Vennet::SendDataWithParam(int32_t serverId, PROTO_CMD cmd, const char* param) {
  // Null counts as an empty parameter here, whereas RecvDataWithParam refuses it.
  if (param == nullptr) param = "";
  if (!FitsOnTheLine(param, cmd)) return VN_PARAMETERFAIL;
  DataLink link(this);
  if (link.Open(serverId) != 0) return VN_SENDFAIL;

  char line[PROTO_MAX_LINE];
  const int n = ProtoFormatCmd(line, cmd, NextSeqNum(), "%s", param);
  int r = SendLine(link, line, n);
  if (r != 0) {
    ServerLinkLogWrite(4, "SendUserData cmd %s (param. is %s)to server %s failed with error %d.",
                       Keyword(cmd), param, link.ip(), r);
    return VN_SENDFAIL;
  }
  if ((r = link.WaitAck()) != 0) {
    ServerLinkLogWrite(5,
                       r == vnsock::kPeerClosed
                           ? "SendUserData4::cmd %s Recv. the return code failed, the error code is %d."
                           : "SendUserData3::cmd %s Recv. the return code failed, the error code is %d.",
                       Keyword(cmd), LogErr(r));
    return VN_SENDFAIL;
  }
  return 0;
}

// The line is sent exactly as given, so the caller must supply it complete with its line end. buf
// receives the parsed answer.
int Vennet::SendAndWaitCmd(int32_t serverId, const char* line, PROTO_BUF* buf) {
  if (line == nullptr || buf == nullptr) return VN_PARAMETERFAIL;
  DataLink link(this);
  int r = link.Open(serverId, "SendAndWaitCmd::Connect to server %s failed with error %d.");
  // Passes the code on unchanged, so a caller can tell VN_NOTFOUND_SERVER from VN_SENDFAIL.
  if (r != 0) return r;
  vnsock::BlockingSocket& sock = link.socket();
  if ((r = sock.SendAll(line, std::strlen(line))) != 0) {
    ServerLinkLogWrite(4, "SendAndWaitCmd cmd %s to server %s failed with error %d.", line, link.ip(), r);
    return VN_SENDFAIL;
  }
  sock.SetNonBlocking();
  constexpr size_t kAnswerSize = 4096;
  // make_unique zeroes the array and the receive below leaves the last byte alone, so the answer
  // is terminated even at its full 4095 bytes.
  auto answer = std::make_unique<char[]>(kAnswerSize);
  size_t got = 0;
  // A single receive: whatever it delivers is taken as the whole answer.
  r = sock.RecvSome(answer.get(), kAnswerSize - 1, DataWait(), got);
  if (r == vnsock::kTimedOut) {
    ServerLinkLogWrite(5, "Create socket error.");
    return VN_SENDFAIL;
  }
  // A close by the peer is not treated as a send failure: got is then 0 and ProtoParseLine decides
  // on the empty text.
  if (r != 0 && r != vnsock::kPeerClosed) {
    ServerLinkLogWrite(4, "SendAndWaitCmd recv failed with error %d.", r);
    return VN_SENDFAIL;
  }
  if (ProtoParseLine(answer.get(), int(got), buf) < 0) {
    ServerLinkLogWrite(5, "The num we recv. is too larger for cmd %s.", line);
    return VN_REPLYFAIL;
  }
  return 0;
}

int Vennet::QorSendData(int32_t serverId, const char* text) {
  if (text == nullptr) return VN_PARAMETERFAIL;
  DataLink link(this);
  if (link.Open(serverId) != 0) return VN_SENDFAIL;

  static const char kOver[] = "TRANSFEROVER 1 \r\n";
  int r = link.socket().SendAll(text, std::strlen(text));
  // Remembers which of the two sends failed, for the log line below.
  const char* failed = text;
  if (r == 0) {
    // The closing line follows on the same connection without a wait; the terminating zero byte is
    // left out.
    r = link.socket().SendAll(kOver, sizeof kOver - 1);
    failed = kOver;
  }
  if (r != 0) {
    ServerLinkLogWrite(4, "QorSendData::Send cmd %s to server %s failed with error %d.", failed, link.ip(),
                       r);
    return VN_SENDFAIL;  // the data did not reach the server
  }
  link.socket().SetNonBlocking();
  // It is enough that something arrives within replyWaitMsec. The answer is not read, and a close
  // by the server also counts as readable.
  if (link.socket().Wait(vnsock::kReadable, Timings().replyWaitMsec) <= 0) {
    ServerLinkLogWrite(5, "Create socket error.");
    return VN_SENDFAIL;
  }
  return 0;
}
