/*
 * Runs the control session with one server as a task. Connect logs in on the caller's thread: it
 * sends a line and sleeps on a condition until Run, on the task thread, has read and dispatched
 * the reply. The two sides meet in pendingCmds, which maps sequence numbers to unanswered commands
 * under pendingMutex. Notices from the server become facade events or callbacks, and once
 * bIsActive is set, heartbeats watch the link. The endings in Run go through EndOrDefer, which
 * keeps the task alive while references remain.
 */
#include "ServerEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CameraResource/ServerPool.h"
#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "DirectoryCache.h"
#include "FixedText.h"
#include "platform/paths.h"
#include "platform/socket_errors.h"
#include "vennet/Vennet.h"

using VennetProto::PROTO_BUF;
using VennetProto::PROTO_CMD;

namespace {

// ReadAndDispatch and DispatchBuffered return this when Run should go on with its other events.
constexpr int64_t kKeepGoing = std::numeric_limits<int64_t>::min();

// Largest formatted command text; the line around it needs room for keyword, number and CR LF.
constexpr int kMaxCmdText = 2047;
constexpr int kMaxCmdLine = kMaxCmdText + 64;

uintptr_t AsNumber(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

int64_t RetryMsec() {
  return Vennet::Timings().retryMsec;
}

// A copy of line fit for the log: the parameter of a PASS line is masked.
void MaskForLog(const char* line, char* out, size_t outSize) {
  std::snprintf(out, outSize, "%s", line);
  // The text after the first comma is replaced, so "PASS 12,abc" is logged as "PASS 12, ******"
  // and can still be matched to its reply by number. Without a comma everything after the keyword
  // goes.
  if (strncasecmp(out, "PASS ", 5) != 0) return;
  char* comma = std::strchr(out + 5, ',');
  char* cut = comma != nullptr ? comma + 1 : out + 4;
  std::snprintf(cut, outSize - size_t(cut - out), " ******\r\n");
}

// Returns 0 for text that is not a dotted IPv4 address, such as a host name, since inet_pton does
// no lookup.
uint32_t DottedToHostOrder(const char* ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip, &a) != 1) return 0;
  return ntohl(a.s_addr);
}

}  // namespace

ServerEngine::ServerEngine(Vennet* facade, int32_t id, const char* ip, int32_t port, const char* user,
                           const char* password)
    : Server(id, ip, port, user, password),
      IdleTask(),
      fFacade(facade),
      ctlSocket(this, Socket::kNonBlockingSocketType),
      heartbeatTimer(this, Vennet::Timings().heartbeatMsec) {
  if (fFacade != nullptr) fFacade->AdoptTask(this);
  std::memset(rxBuf, 0, sizeof(rxBuf));
  ctlSocket.Open();
  char name[Task::kNameSize];
  std::snprintf(name, sizeof(name), "Server_%d_Task", id);
  SetName(name);
  // Signalled after the members are set up, because from here on the task thread may call Run.
  Signal(kTaskEventStart);
  ServerLinkLogWrite(2, "Create ServerEngine %d.", id);
}

// Takes apart what belongs to the session: timers, socket, pending records, streams and the cached
// directory. The camera groups and the pool entry follow in ~Server, which runs after this body.
ServerEngine::~ServerEngine() {
  // Nothing may signal this task any more while it is being taken apart.
  heartbeatTimer.Arm(0);
  CancelIdle();
  ctlSocket.CloseDescriptor();
  bIsActive = 0;
  ServerLinkLogWrite(2, "ServerEngine %" PRIuPTR "::~ServerEngine", AsNumber(this));
  mUserCond.Signal();
  mPassCond.Signal();
  mChannelCond.Signal();
  mStartCond.Signal();
  mQuitCond.Signal();
  cmdQuitCond.Signal();
  mConnectCond.Signal();

  {
    OSMutexLocker locker(&pendingMutex);
    // The map owns its records, so those that no reply or TakeReply has removed are freed here.
    for (auto& entry : pendingCmds) delete entry.second;
    pendingCmds.clear();
  }
  if (fFacade != nullptr) {
    // Whatever slot a stream had, none of them may outlive its server; nor may its directory.
    fFacade->DropStreamsOf(this);
    fFacade->GetDirectoryCache()->Forget(GetId());
    fFacade->ForgetTask(this);
  }
}

// Without a facade the event is dropped, which spares the callers a check of their own.
void ServerEngine::Raise(int32_t id, NET_ENG_EVENT event, void* data) {
  if (fFacade != nullptr) fFacade->ProcessEventHandle(id, event, data);
}

void ServerEngine::SetConnectProperty(int32_t type) {
  m_proto = type;
  ServerLinkLogWrite(2, "SetConnectProperty::ServerEngine is %d, m_proto is %d.", GetId(), m_proto);
}

int32_t ServerEngine::GetConnectProperty() {
  ServerLinkLogWrite(2, "GetConnectProperty::ServerEngine is %d, m_proto is %d.", GetId(), m_proto);
  return m_proto;
}

// Returns at once; the session is ended by Run on the task thread, and the deletion may come later
// still if references are held.
void ServerEngine::Kill() {
  Signal(kTaskEventKill);
}

// Blocks through the whole login and returns 0, -1 when connecting, sending or fetching the server
// info fails, or the code from TakeReply when USER or PASS is not accepted. The reference taken
// first keeps EndOrDefer from ending the task meanwhile, so each way out has to give it back. It
// must not run on the task thread, because Run is what delivers the replies it waits for.
int ServerEngine::Connect() {
  IncrRefCount();
  auto fail = [this](int result) {
    DecrRefCount();
    return result;
  };
  const int64_t waitMsec = Vennet::Timings().replyWaitMsec;

  ServerLinkLogWrite(2, "Connect ready.");
  int err = ctlSocket.Connect(DottedToHostOrder(fInfo.ip), static_cast<uint16_t>(fInfo.port));
  if (err == 1007 || err == 11) {
    ServerLinkLogWrite(2, "Connect ok.");
    ctlSocket.ArmEvents(EV_WR);
    OSMutexLocker locker(&pendingMutex);
    // ReadAndDispatch signals this when the connect completes. A timeout also leads on to USER,
    // where a link that is not up shows as a failed send or a reply that does not come.
    mConnectCond.Wait(&pendingMutex, waitMsec);
  } else if (err == 0) {
    // No completion report follows an immediate connect: read readiness must be armed
    // before USER goes out, or its reply would never be read.
    bConnecting = 0;
    ctlSocket.ArmEvents(EV_RE);
  } else {
    ServerLinkLogWrite(5, "Connect::Connect failed with error %d.", plat::LastSocketError());
    return fail(-1);
  }
  ServerLinkLogWrite(2, "Connect server %s successfully.", fInfo.ip);

  // Waits for the reply to seq: a signal alone is not trusted (a stale one may be pending),
  // the record's code must have arrived or the time run out.
  auto waitReply = [this, waitMsec](OSCond& cond, int32_t seq) {
    OSMutexLocker locker(&pendingMutex);
    // The deadline is fixed once, so wake-ups meant for another reply do not prolong the wait:
    // with 5000 ms allowed, a stale signal after 2000 ms leaves 3000.
    const int64_t deadline = OS::NowMsec() + waitMsec;
    for (;;) {
      auto it = pendingCmds.find(seq);
      // A record that is gone ends the wait as well; TakeReply then reports -9.
      if (it == pendingCmds.end() || it->second->retCode != -1) return;
      const int64_t left = deadline - OS::NowMsec();
      if (left <= 0) return;
      cond.Wait(&pendingMutex, left);
    }
  };

  int32_t seq = VennetProto::NextSeqNum();
  // The text is passed through "%s", so a percent sign in a user name is not read as a format.
  // SendCmd has registered seq by the time it returns, which is what waitReply looks for.
  if (SendCmd(VennetProto::USER, seq, "%s", fInfo.user) != 0) {
    ServerLinkLogWrite(5, "Connect::SendCmd::cmdUser failed with error %d.", plat::LastSocketError());
    return fail(-1);
  }
  ServerLinkLogWrite(2, "Wait mUserCond %d.", seq);
  waitReply(mUserCond, seq);
  int r = TakeReply(seq);
  if (r != 0) {
    ServerLinkLogWrite(5, "AUTHFAIL with code %d.", r);
    return fail(r);
  }

  seq = VennetProto::NextSeqNum();
  if (SendCmd(VennetProto::PASS, seq, "%s", fInfo.password) != 0) {
    ServerLinkLogWrite(5, "Connect::SendCmd::cmdPass failed with error %d.", plat::LastSocketError());
    return fail(-1);
  }
  ServerLinkLogWrite(2, "Wait mPassCond %d.", seq);
  waitReply(mPassCond, seq);
  r = TakeReply(seq);
  if (r != 0) {
    ServerLinkLogWrite(5, "Psw is error with code %d.", r);
    return fail(r);
  }

  // Connects to infoPort, which an ACTPORT notice on the control link sets.
  if (GetServerInfo() != 0) {
    ServerLinkLogWrite(5, "Fail to get Server Info, pls. check network, or open the port %d.", infoPort);
    return fail(-1);
  }
  // Set last: until then Run sends no heartbeat and a broken link raises no NET_EVENT_SERVERLOST,
  // so the caller learns of a failed login from the return value alone.
  bIsActive = 1;
  DecrRefCount();
  return 0;
}

// Returns 0 or -9, whatever the cause; the socket layer's own error is not passed on. On success a
// record waits in pendingCmds under seqNum, except for TAUDDAT.
int ServerEngine::SendCmd(PROTO_CMD cmd, int32_t seqNum, const char* format, ...) {
  char text[kMaxCmdText + 1];
  va_list args;
  va_start(args, format);
  // Text beyond 2047 characters is cut off here without an error.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);

  char line[kMaxCmdLine];
  int length = VennetProto::ProtoFormatCmdN(line, sizeof(line), cmd, seqNum, "%s", text);
  int err = length < 0 ? -4 : SendFormatted(line, length);
  if (err != 0) {
    char masked[kMaxCmdLine];
    MaskForLog(line, masked, sizeof(masked));
    ServerLinkLogWrite(4, "ServerEngine::Send cmd %s failed with error %d.", masked, plat::LastSocketError());
    return -9;
  }
  return 0;
}

int ServerEngine::SendLine(const char* line) {
  if (line == nullptr) return -4;
  // Takes a ready-made line of at most 2110 characters. When no terminator is found within
  // kMaxCmdLine, 2047 + 64 = 2111, strnlen returns that limit and the line is refused.
  size_t length = strnlen(line, kMaxCmdLine);
  if (length >= size_t(kMaxCmdLine)) return -4;
  return SendFormatted(line, static_cast<int>(length));
}

// Logs, registers for the reply and sends one complete line. Returns 0, -4 when the line
// does not parse, or the socket layer's error.
int ServerEngine::SendFormatted(const char* line, int length) {
  {
    char masked[kMaxCmdLine];
    MaskForLog(line, masked, sizeof(masked));
    ServerLinkLogWrite(4, "ServerEngine::Send CMD to Server %s, Cmd is: %s", fInfo.ip, masked);
  }
  PROTO_BUF parsed;
  // The line is parsed back to learn its command and sequence number, so lines handed to SendLine
  // are registered in the same way as those from SendCmd.
  if (VennetProto::ProtoParseLine(line, length, &parsed) < 0) return -4;

  PROTO_BUF* record = nullptr;
  // TAUDDAT lines get no record: no reply is awaited for them, and pendingCmds does not grow as
  // they are sent.
  if (parsed.cmd != VennetProto::TAUDDAT) {
    record = new PROTO_BUF;
    std::memset(record, 0, sizeof(*record));
    record->type = parsed.type;
    record->cmd = parsed.cmd;
    record->seqNum = parsed.seqNum;
    // -1 stands for "no reply yet"; waitReply goes on waiting while it finds this value.
    record->retCode = -1;
    // The first parameter is kept because HandleReply passes it, as a number, to the ack callback.
    std::memcpy(record->paras[0], parsed.paras[0], sizeof(record->paras[0]));
    record->paras[0][sizeof(record->paras[0]) - 1] = '\0';
    record->paraNum = parsed.paraNum > 0 ? 1 : 0;
    // Registered before the line goes out, so a reply that comes at once finds it.
    OSMutexLocker locker(&pendingMutex);
    auto it = pendingCmds.find(parsed.seqNum);
    if (it != pendingCmds.end()) {
      // A number can be in use already, as when SuperviseHeartbeat resends a CHB under its old
      // number. The newer record takes the place of the old one, which is freed here.
      delete it->second;
      it->second = record;
    } else {
      pendingCmds.emplace(parsed.seqNum, record);
    }
  }

  const int err = SendWhole(line, uint32_t(length));
  if (err != 0 && record != nullptr) {
    // Nobody will take the reply of a line that did not go out.
    OSMutexLocker locker(&pendingMutex);
    auto it = pendingCmds.find(parsed.seqNum);
    // The lock was released during the send, so the entry may have been answered or replaced
    // meanwhile. Comparing the pointer leaves another sender's record alone.
    if (it != pendingCmds.end() && it->second == record) {
      delete record;
      pendingCmds.erase(it);
    }
  }
  return err;
}

// One send, never waiting for room: no thread may stall here, the task thread least of all.
// A line that finds no room is not sent (11). A line the socket took only in part ends the
// session: its rest could only follow later, after whatever another line put in between,
// and a broken line on the wire corrupts the protocol.
int ServerEngine::SendWhole(const char* line, uint32_t length) {
  // Keeps lines whole on the wire when Connect's thread, the task thread and other senders write
  // at the same time.
  OSMutexLocker locker(&fSendMutex);
  uint32_t sent = 0;
  const int err = ctlSocket.Send(line, length, &sent);
  if (err != 0 || sent == length) return err;
  ServerLinkLogWrite(5, "Server %s CTL TASK: %u of %u bytes of a line sent, closing the link.", GetName(),
                     sent, length);
  // The read that follows reports the end of the link and ends the session.
  ::shutdown(ctlSocket.GetSocketFD(), SHUT_RDWR);
  // Nonzero, so SendFormatted withdraws the record of the broken line.
  return 32;
}

// Turns the code of a reply into 0, -2 for a refusal or -11 for anything else, and removes the
// record, so it can be called once per sequence number. An unknown number gives -9.
int ServerEngine::TakeReply(int32_t seqNum) {
  OSMutexLocker locker(&pendingMutex);
  auto it = pendingCmds.find(seqNum);
  if (it == pendingCmds.end()) {
    ServerLinkLogWrite(4, "Recv a unknown ret code, SeqNum is %d.", seqNum);
    return -9;
  }
  int result;
  switch (it->second->retCode) {
    case 0:   // 200
    case 6:   // 331
    case 7:   // 230
    case 11:  // 600
      result = 0;
      break;
    case 5:   // 530
    case 10:  // 431
      result = -2;
      break;
    // Also reached when the wait ran out: retCode is still -1 then, and the caller gets -11.
    default:
      result = -11;
      break;
  }
  delete it->second;
  pendingCmds.erase(it);
  return result;
}

// Goes straight to SendWhole and not through SendFormatted, which would register a record for an
// answer that is not expected.
void ServerEngine::SendAck(int32_t retCode, int32_t seqNum) {
  PROTO_BUF reply;
  std::memset(&reply, 0, sizeof(reply));
  // Type 1 marks a reply; DispatchBuffered takes type 0 for a notice.
  reply.type = 1;
  reply.retCode = retCode;
  reply.seqNum = seqNum;
  char line[VennetProto::PROTO_MAX_LINE];
  int length = VennetProto::ProtoBuildLine(line, &reply);
  if (length > 0 && SendWhole(line, uint32_t(length)) == 0)
    ServerLinkLogWrite(2, "Socket send ack : \"%s\".", line);
  else
    ServerLinkLogWrite(2, "Fail to send ack : \"%s\".", line);
}

// Returns -1 to end the task, or the retry interval while references are still held. Callers
// return the value from Run unchanged.
int64_t ServerEngine::EndOrDefer(const char* why, int level) {
  // The session has ended: its streams go now, and with them the references their sockets
  // hold. Repeated deferrals find nothing more to drop.
  if (fFacade != nullptr) fFacade->DropStreamsOf(this);
  uint32_t refs = GetRefCount();
  if (refs == 0) {
    // Leave the pool first: lookups by address do not look at bIsActive, and one that
    // found the session just before would otherwise hold a reference to a deleted object.
    if (ServerPool* pool = GetPool()) pool->Delete(GetId(), true);
    // Read again because a lookup may have taken a reference between the first count and the
    // removal from the pool. After the removal no new lookup there can find the session.
    refs = GetRefCount();
  }
  if (refs != 0) {
    ServerLinkLogWrite(2, "Server::fRefCount is %d, not equal to zero, so delete it later.", int(refs));
    return RetryMsec();
  }
  ServerLinkLogWrite(level, "%s", why);
  return -1;
}

// One call may carry several events. Kill comes first because it makes the others pointless, and
// reading comes before the idle check so that a heartbeat ack already in the socket clears
// chbSeqNum before a resend is counted.
int64_t ServerEngine::Run() {
  uint32_t events = TakeEvents();
  ServerLinkLogWrite(2, "Before Enter the function ServerEngine %" PRIuPTR "::Run() with event %d.",
                     AsNumber(this), int(events));
  if (events & kTaskEventKill) {
    bIsActive = 0;
    return EndOrDefer("Server::kKillEvent.", 2);
  }
  if (events & kTaskEventStart) ServerLinkLogWrite(2, "Server::kStartEvent.");
  if (events & kTaskEventRead) {
    int64_t r = ReadAndDispatch();
    if (r != kKeepGoing) return r;
  }
  if (events & kTaskEventTimeout) {
    if (bIsActive) {
      SendHeartbeat();
    } else {
      // No heartbeat before the login completes or after the link is gone.
      heartbeatTimer.Rearm();
    }
  }
  if (events & kTaskEventIdle) {
    int64_t r = SuperviseHeartbeat();
    if (r != kKeepGoing) return r;
  }
  return 0;
}

int64_t ServerEngine::ReadAndDispatch() {
  // DispatchBuffered never leaves the buffer full, so there is always room to read.
  uint32_t room = kRxBufSize - 1 - rxLen;
  uint32_t received = 0;
  int err = ctlSocket.Read(rxBuf + rxLen, room, &received);
  // Nothing to read. While connecting, this empty read is the sign that the connect has completed,
  // and Connect is woken to send USER.
  if (err == 11) {
    if (bConnecting) {
      ServerLinkLogWrite(2, "Connect success");
      mConnectCond.Signal();
      bConnecting = 0;
    } else {
      ServerLinkLogWrite(2, "Read failed with error %d.", plat::LastSocketError());
    }
    ctlSocket.ArmEvents(EV_RE);
    // Other events taken with this one (a heartbeat wake-up) are still handled.
    return kKeepGoing;
  }
  if (err != 0) {
    ServerLinkLogWrite(4, "Server %s CTL TASK socket error with code %d. sockErr is %d", GetName(), err,
                       plat::LastSocketError());
    // Raised for an active session alone, and the flag is cleared right after, so a deferred
    // ending that comes back here does not report the loss twice.
    if (bIsActive) Raise(GetId(), NET_EVENT_SERVERLOST, nullptr);
    bIsActive = 0;
    return EndOrDefer("Server::sockErr.", 2);
  }
  if (bConnecting) {
    // Data before the empty completion read still means the connect completed.
    mConnectCond.Signal();
    bConnecting = 0;
  }
  rxLen += received;
  rxBuf[rxLen] = '\0';
  int64_t r = DispatchBuffered();
  // Reading is armed again only if the session goes on; otherwise r already tells Run how to end.
  if (r == kKeepGoing) ctlSocket.ArmEvents(EV_RE);
  return r;
}

// Handles the complete lines in rxBuf one by one, leaves an unfinished one at the front for the
// next read to extend, and returns kKeepGoing. Another result means that the session is ending.
int64_t ServerEngine::DispatchBuffered() {
  for (;;) {
    PROTO_BUF buf;
    int used = VennetProto::ProtoParseLine(rxBuf, int(rxLen), &buf);
    if (used < 0) {
      // A full buffer without a complete line can take no more bytes, so the line could not be
      // finished, and the link is treated as lost.
      if (rxLen >= uint32_t(kRxBufSize - 1)) {
        ServerLinkLogWrite(4, "Server %s CTL TASK socket error with code %d. sockErr is %d", GetName(), 1002,
                           0);
        if (bIsActive) Raise(GetId(), NET_EVENT_SERVERLOST, nullptr);
        bIsActive = 0;
        // Emptied because EndOrDefer may keep the task alive, and a later read would otherwise
        // have no room.
        rxLen = 0;
        rxBuf[0] = '\0';
        return EndOrDefer("Server::sockErr.", 2);
      }
      return kKeepGoing;
    }
    if (used > int(rxLen)) used = int(rxLen);
    // Two bytes are a bare CR LF, an empty line that is skipped. For a line of 20 bytes, line
    // keeps all 20 for the handlers and text the first 18 for the log.
    if (used != 2) {
      char line[kRxBufSize];
      std::memcpy(line, rxBuf, size_t(used));
      line[used] = '\0';
      char text[kRxBufSize];
      std::memcpy(text, rxBuf, size_t(used - 2));
      text[used - 2] = '\0';
      ServerLinkLogWrite(2, "Server CMD from %s, Data is \"%s\"", fInfo.ip, text);
      if (buf.type == 0)
        HandleNotice(buf, line, used);
      else
        HandleReply(buf, line, used);
    }
    rxLen -= uint32_t(used);
    // With 50 bytes held and 20 used, the last 30 move to the front. The ranges can overlap, hence
    // memmove.
    std::memmove(rxBuf, rxBuf + used, rxLen);
    rxBuf[rxLen] = '\0';
  }
}

// Takes the same path as received data but without the socket. Input larger than the free room is
// fed in pieces; this moves forward because DispatchBuffered does not return kKeepGoing with a
// full buffer.
int64_t ServerEngine::FeedForTest(const char* data, uint32_t length) {
  while (length > 0) {
    uint32_t room = kRxBufSize - 1 - rxLen;
    uint32_t n = length < room ? length : room;
    std::memcpy(rxBuf + rxLen, data, n);
    rxLen += n;
    rxBuf[rxLen] = '\0';
    data += n;
    length -= n;
    int64_t r = DispatchBuffered();
    if (r != kKeepGoing) return r;
  }
  return 0;
}

// Handles lines the server sends on its own account. The pointers given to Raise and the callbacks
// refer to locals of this call or of DispatchBuffered, so a receiver has to copy what it wants to
// keep.
void ServerEngine::HandleNotice(PROTO_BUF& buf, const char* lineText, int lineLength) {
  const int count = buf.paraNum;
  const int32_t p0 = std::atoi(buf.paras[0]);
  const int32_t p1 = std::atoi(buf.paras[1]);
  const int32_t p2 = std::atoi(buf.paras[2]);
  auto countError = [count](const char* prefix) {
    ServerLinkLogWrite(4, "%sPara. number is error. The num is %d.", prefix, count);
  };

  switch (buf.cmd) {
    case VennetProto::USER:
      // Wakes Connect, which goes back to waiting unless its own record has received a code.
      mUserCond.Signal();
      break;
    case VennetProto::SEVERNAME:
      if (count < 1) return countError("");
      linkId = static_cast<uint32_t>(p0);
      break;
    case VennetProto::ACDPORT: {
      // Held over the lookup and the writes, so the camera's group cannot be removed from this
      // server in between. FindCamera locks fMutex again, which works because the mutex is
      // recursive.
      OSMutexLocker locker(&fMutex);
      if (Camera* camera = FindCamera(p1)) {
        camera->sessionId = p0;
        camera->mediaPort = p2;
      }
      break;
    }
    case VennetProto::ACTPORT:
      if (count < 1) return countError("");
      infoPort = p0;
      break;
    case VennetProto::TERMREFRESH: {
      if (count != 2) return countError("");
      // Keeps the low 16 bits as the camera id: 65541 becomes 5.
      const int32_t id = p0 & 65535;
      const int32_t state = p1;
      if (state != 0 && state != 1) break;
      bool changed = false;
      {
        OSMutexLocker locker(&fMutex);
        Camera* camera = FindCamera(id);
        if (camera != nullptr && camera->GetInfo().state != state) {
          camera->GetInfo().state = state;
          changed = true;
        }
      }
      // Only a real change is reported; a repeated state or an unknown camera ends here. The event
      // is raised after fMutex is released, so the receiver does not run under the server's lock.
      if (!changed) break;
      ServerLinkLogWrite(3, "Recv. TERMREFRESH command, and send to upper.");
      char anyAddress[] = "0.0.0.0";
      Raise(id, state == 0 ? NET_EVENT_CAMJOIN : NET_EVENT_CAMEXIT, anyAddress);
      ServerLinkLogWrite(3, "Return from TERMREFRESH command.");
      break;
    }
    case VennetProto::ALARM: {
      if (count != 2) return countError("");
      int32_t value = p1;
      Raise(p0, NET_EVENT_ALARM, &value);
      break;
    }
    case VennetProto::MOTIONDETECTION: {
      // With a single parameter there is no value to pass on, so 99 goes in its place.
      int32_t value = count == 1 ? 99 : p1;
      Raise(p0, NET_EVENT_MOTION, &value);
      break;
    }
    case VennetProto::TSTARTVIDS: {
      if (count != 2) return countError("");
      int32_t value = p1;
      Raise(p0, NET_EVENT_VIDEOSTART, &value);
      // Answers under the notice's own sequence number, after the event has been raised.
      SendAck(11, buf.seqNum);
      break;
    }
    case VennetProto::TUARTDAT:
      if (count != 2) return countError("TData::");
      Raise(p0, NET_EVENT_UARTDATA, buf.paras[1]);
      break;
    case VennetProto::DISKFULL:
      if (count != 1) return countError("");
      if (p0 == 0)
        Raise(0, NET_EVENT_DISKOK, nullptr);
      else if (p0 == 1)
        Raise(0, NET_EVENT_DISKFULL, nullptr);
      else
        ServerLinkLogWrite(4, "Para. value is error. The num is %d.", p0);
      break;
    case VennetProto::REBOOTSTATION:
      Raise(0, NET_EVENT_STATIONREBOOT, &buf);
      break;
    case VennetProto::ADDSTATION:
      Raise(0, NET_EVENT_STATIONADD, &buf);
      break;
    case VennetProto::DELSTATION:
    case VennetProto::ADDVIDEOPLAN:
    case VennetProto::DELVIDEOPLAN:
    case VennetProto::MODVIDEOPLAN:
    case VennetProto::MODSTATIONPROP: {
      if (count < 1) return countError("");
      // A first parameter of 0 sends the parsed line to the data callback instead of raising an
      // event.
      if (p0 == 0) {
        QorDataCallbackFunc callback = fFacade != nullptr ? fFacade->GetQorDataCallbackFunc() : nullptr;
        if (callback != nullptr) callback(&buf);
        break;
      }
      // The two MOD notices have no event number of their own; 13 is the unused value.
      NET_ENG_EVENT kind = static_cast<NET_ENG_EVENT>(13);
      if (buf.cmd == VennetProto::DELSTATION) kind = NET_EVENT_STATIONDEL;
      if (buf.cmd == VennetProto::ADDVIDEOPLAN) kind = NET_EVENT_VIDEOPLANADD;
      if (buf.cmd == VennetProto::DELVIDEOPLAN) kind = NET_EVENT_VIDEOPLANDEL;
      Raise(0, kind, &buf);
      break;
    }
    case VennetProto::TCONFIG:
      // With more than two parameters the raw line goes straight to the ack callback and
      // pendingCmds is not touched. A shorter one is treated as the reply to the command with its
      // sequence number.
      if (count > 2) {
        QorAckCallbackFunc ack = fFacade != nullptr ? fFacade->GetQorAckCallbackFunc() : nullptr;
        if (ack != nullptr) ack(p0, reinterpret_cast<uint8_t*>(const_cast<char*>(lineText)), lineLength);
      } else {
        ServerLinkLogWrite(4, "Server CMD from %s, Data is \"%.*s\"", fInfo.ip, lineLength - 2, lineText);
        HandleReply(buf, lineText, lineLength);
      }
      break;
    case VennetProto::TSTARTVIDT:
      // The line comes as a notice yet answers a command, so it gets code 0 before HandleReply
      // stores that in the record.
      buf.retCode = 0;
      HandleReply(buf, lineText, lineLength);
      break;
    default:
      ServerLinkLogWrite(4, "Cmd error, recv cmd is %d.", buf.cmd);
      break;
  }
}

// Matches a reply to its command by sequence number. A command with a condition keeps its record
// for the waiting thread, a heartbeat is settled here, and the rest go to the ack callback and are
// then removed.
void ServerEngine::HandleReply(PROTO_BUF& buf, const char* lineText, int lineLength) {
  const int32_t seq = buf.seqNum;
  int32_t recordCmd;
  int32_t firstParam;
  PROTO_BUF* record;
  {
    OSMutexLocker locker(&pendingMutex);
    auto it = pendingCmds.find(seq);
    if (it == pendingCmds.end()) {
      ServerLinkLogWrite(4, "Server Engine recv. a unknown ret code, SeqNum is %d.", seq);
      return;
    }
    record = it->second;
    // Stored under pendingMutex before the signal, so a woken waiter finds the code. The fields
    // needed later are copied out now, because the record may be replaced or freed once the lock
    // is released.
    record->retCode = buf.retCode;
    recordCmd = record->cmd;
    firstParam = std::atoi(record->paras[0]);

    OSCond* cond = nullptr;
    const char* what = nullptr;
    switch (recordCmd) {
      case VennetProto::USER:
        cond = &mUserCond;
        what = "Signal mUserCond %d.";
        break;
      case VennetProto::PASS:
        cond = &mPassCond;
        what = "Signal mPassCond %d.";
        break;
      case VennetProto::CHANNEL:
        cond = &mChannelCond;
        what = "Signal mChannelCond %d.";
        break;
      case VennetProto::START:
        cond = &mStartCond;
        what = "Signal mStartCond %d.";
        break;
      case VennetProto::PAUSE:
        cond = &mQuitCond;
        what = "Signal mQuitCond %d.";
        break;
      case VennetProto::QUIT:
        cond = &cmdQuitCond;
        what = "Signal cmdQuitCond %d.";
        break;
      default:
        break;
    }
    if (cond != nullptr) {
      // The entry stays for the waiter's TakeReply.
      ServerLinkLogWrite(2, what, seq);
      cond->Signal();
      return;
    }
    if (recordCmd == VennetProto::CHB) {
      // The ack of an earlier heartbeat has its record removed too, but does not reset the count
      // for the one now outstanding.
      if (uint32_t(seq) == chbSeqNum) {
        ServerLinkLogWrite(2, "Recv the ack of CHB %d.", seq);
        resendNum = 0;
        chbSeqNum = 0;
      }
      delete record;
      pendingCmds.erase(it);
      return;
    }
  }

  ServerLinkLogWrite(2, "We don't care of the cmd: %s, send to Upper level.", lineText);
  QorAckCallbackFunc ack = fFacade != nullptr ? fFacade->GetQorAckCallbackFunc() : nullptr;
  // Called without pendingMutex, so the receiver can send commands of its own, which register
  // records under that lock.
  if (ack != nullptr) ack(firstParam, reinterpret_cast<uint8_t*>(const_cast<char*>(lineText)), lineLength);
  OSMutexLocker locker(&pendingMutex);
  auto it = pendingCmds.find(seq);
  // Only the record this reply answered; a newer one under the same number stays.
  if (it != pendingCmds.end() && it->second == record) {
    delete record;
    pendingCmds.erase(it);
  }
}

void ServerEngine::SendHeartbeat() {
  int32_t seq = VennetProto::NextSeqNum();
  // 0 marks "no heartbeat outstanding": a heartbeat numbered 0 would go unsupervised.
  if (seq == 0) seq = VennetProto::NextSeqNum();
  chbSeqNum = uint32_t(seq);
  // A failed send needs no handling here: chbSeqNum stays set, so SuperviseHeartbeat sends the
  // same number again.
  SendCmd(VennetProto::CHB, seq, "%s", "");
  heartbeatTimer.Rearm();
  // The resend check has its own timer: replies keep being read meanwhile.
  ScheduleIdle(RetryMsec());
}

int64_t ServerEngine::SuperviseHeartbeat() {
  if (!bIsActive) return EndOrDefer("Server::bIsActive.", 2);
  // The count goes back to 0 when the outstanding heartbeat is acknowledged. With a maximum of N,
  // a silent server gets N + 1 resends, and the check after the last one declares the link lost.
  if (resendNum > KMaxResendNum) {
    ServerLinkLogWrite(2, "The num of resend is larger than %d, so notify the Upper lever.",
                       int(KMaxResendNum));
    bIsActive = 0;
    Raise(GetId(), NET_EVENT_SERVERLOST, nullptr);
    return EndOrDefer("Server::KMaxResendNum.", 4);
  }
  if (chbSeqNum != 0) {
    ++resendNum;
    // Resent under the same number, so an ack to the first sending or to a repeat clears
    // chbSeqNum.
    SendCmd(VennetProto::CHB, int32_t(chbSeqNum), "%s", "");
    ServerLinkLogWrite(2, "Resend the CHB %d cmd. The num of resend is %d.", int(chbSeqNum), int(resendNum));
    ScheduleIdle(RetryMsec());
    return 0;
  }
  // The heartbeat has been acknowledged; no further check is scheduled until SendHeartbeat starts
  // one.
  return kKeepGoing;
}

// Opens a second, short-lived connection with blocking calls, sends SEVERNAME and takes the name
// and state from the answer. Returns 0, -9 when the request cannot be sent, or -8 when no answer
// comes. Each way out closes fd once it is open.
int ServerEngine::GetServerInfo() {
  const uint32_t address = DottedToHostOrder(fInfo.ip);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    ServerLinkLogWrite(5, "Connect error, ServerIp is %d, tPort is %d. Err code is %d.", int(address),
                       infoPort, plat::LastSocketError());
    return -9;
  }
  // A server that never answers must not hold the login forever.
  const int64_t waitMsec = Vennet::Timings().dataWaitMsec;
  // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000.
  timeval tv{static_cast<time_t>(waitMsec / 1000), static_cast<suseconds_t>((waitMsec % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(infoPort));
  sa.sin_addr.s_addr = htonl(address);
  // The range is tested before connecting because the cast to 16 bits above would turn 65537 into
  // port 1.
  if (infoPort <= 0 || infoPort > 65535 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    ServerLinkLogWrite(5, "Connect error, ServerIp is %d, tPort is %d. Err code is %d.", int(address),
                       infoPort, plat::LastSocketError());
    close(fd);
    return -9;
  }
  char line[64];
  int length =
      VennetProto::ProtoFormatCmdN(line, sizeof(line), VennetProto::SEVERNAME, VennetProto::NextSeqNum(), "");
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
  // that could end the process.
  if (length <= 0 || send(fd, line, size_t(length), MSG_NOSIGNAL) != length) {
    ServerLinkLogWrite(5, "Send command %s error, ServerIp is %d, tPort is %d. Err code is %d.", line,
                       int(address), infoPort, plat::LastSocketError());
    close(fd);
    return -9;
  }
  uint8_t answer[kInfoResponseSize];
  ssize_t n;
  // A signal that interrupts recv is no failure, so the call is repeated. One successful recv is
  // taken as the whole answer.
  do {
    n = recv(fd, answer, sizeof(answer), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // A closed connection carries no answer either.
    ServerLinkLogWrite(5, "Recv failed with error %d.", n == 0 ? 1002 : plat::LastSocketError());
    close(fd);
    return -8;
  }
  // Only bytes that arrived are used: a short answer keeps the fields it does not reach.
  constexpr size_t kNameOffset = 24;
  constexpr size_t kStateOffset = 240;
  const size_t got = size_t(n);
  if (got > kNameOffset) {
    size_t avail = got - kNameOffset;
    size_t width = sizeof(fInfo.name) - 1;
    // The name ends at its first zero byte, at the last byte received or at the field's width,
    // whichever comes first: 30 bytes received leave at most 6 for it.
    size_t len = strnlen(reinterpret_cast<const char*>(answer + kNameOffset), avail < width ? avail : width);
    OSMutexLocker locker(&fMutex);
    std::memcpy(fInfo.name, answer + kNameOffset, len);
    fInfo.name[len] = '\0';
  }
  // The state needs bytes 240 to 243, so 244 have to be there. They are read in little-endian
  // order: 01 02 00 00 gives 513.
  if (got >= kStateOffset + 4) {
    const uint8_t* s = answer + kStateOffset;
    fInfo.state = int32_t(uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24);
  }
  close(fd);
  return 0;
}

// Writes one of two forms to out, which needs 33 bytes: the password itself, cut to 32 characters,
// when plat::MarkerExists says no, or else 28 hex digits from the MD5 of the password followed by
// the salt.
void ServerEngine::HashPassword(char* out, const char* password) {
  if (out == nullptr) return;
  if (password == nullptr) password = "";
  if (!plat::MarkerExists(reinterpret_cast<const void*>(&ServerEngine::HashPassword), "mimajiami")) {
    // The caller's buffer holds 32 characters and the terminator.
    vntext::CopyField(out, 33, password);
    return;
  }
  static const char kSalt[] = "07:23";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, password, std::strlen(password)) == 1 &&
            EVP_DigestUpdate(ctx, kSalt, sizeof(kSalt) - 1) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &digestLen) == 1;
  // Runs after a failure as well; EVP_MD_CTX_free accepts null, so a failed allocation needs no
  // branch.
  EVP_MD_CTX_free(ctx);
  if (!ok || digestLen < 14) {
    // A failed digest leaves an empty string, not the plain password.
    out[0] = '\0';
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 14; ++i) {
    // The high half of the byte comes first: 0xA7 becomes "a7". Fourteen of the 16 digest bytes
    // are used, which gives the 28 characters ended below.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  out[28] = '\0';
}
