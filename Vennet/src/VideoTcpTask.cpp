/*
 * Keeps one TCP media link to a server going and hands the packets arriving on it to the players
 * of its channels. Connect starts the non-blocking connection; after that Run reacts to events,
 * sending a heartbeat on each time-out and collecting received bytes in fRecvBuf, where complete
 * records are cut off, matched to a player through fCameras and passed to the facade's sink.
 * fMutex guards the channel map. A thread setting up the link waits on fTaskCond and then checks
 * the atomic flags, which are stored before the signal.
 */
#include "VideoTcpTask.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "CommonUtilitiesLib/ev.h"
#include "MediaRecordDeframer.h"
#include "platform/message_box.h"
#include "platform/os.h"
#include "platform/socket_errors.h"
#include "vennet/Vennet.h"

namespace {

constexpr int64_t kSlowRunMsec = 30;
constexpr unsigned kInfoBox = 0x40;  // information icon, OK button

// Whole seconds, rounded down: 12999 ms gives 12. Differences between two such values can
// therefore be off by almost a second either way.
int64_t NowSec() {
  return OS::NowMsec() / 1000;
}

}  // namespace

VideoTcpTask::VideoTcpTask(int32_t serverId, Vennet* facade)
    : fServerId(serverId),
      fFacade(facade),
      fSocket(this, Socket::kNonBlockingSocketType),
      fTimeoutTask(this, Vennet::Timings().tcpLinkTimeoutMsec),
      fLastRecvSec(NowSec()) {
  if (fFacade != nullptr) fFacade->AdoptTask(this);
  std::memset(fRecvBuf, 0, sizeof fRecvBuf);
  (void)fSocket.Open();
  ServerLinkLogWrite(3, "VideoTcpTask::Create instance %u.", static_cast<unsigned>(fServerId));
  char name[kNameSize];
  std::snprintf(name, sizeof name, "VideoTcpTask_%d", fServerId);
  SetName(name);
  // Must stay last: once signalled, Run may start on the task thread, so the socket, buffer and
  // name have to be ready by then.
  Signal(kTaskEventStart);
}

VideoTcpTask::~VideoTcpTask() {
  ServerLinkLogWrite(3, "~VideoTcpTask::Release instance %u.", static_cast<unsigned>(fServerId));
  if (fFacade != nullptr) {
    fFacade->ForgetTcpLink(this);
    fFacade->ForgetTask(this);
  }
  // Stored before the signal, so that a waiter woken by it already reads Ended() as true.
  fEnded.store(true);
  fTaskCond.Signal();
  // An assignment still waiting on this link looks at it once more when it wakes.
  while (fHolds.load() != 0) plat::SleepMsec(1);
}

bool VideoTcpTask::Ended() const {
  return fEnded.load();
}

// Each Hold needs exactly one Unhold. The destructor polls the count every millisecond and never
// finishes while it is above zero.
void VideoTcpTask::Hold() {
  fHolds.fetch_add(1);
}

void VideoTcpTask::Unhold() {
  fHolds.fetch_sub(1);
}

bool VideoTcpTask::Started() const {
  return fStarted.load();
}

bool VideoTcpTask::LinkUp() const {
  return fLinkUp.load();
}

// A return of 0 means only that the attempt is under way or done; LinkUp() tells whether the link
// has been seen working.
int VideoTcpTask::Connect(uint32_t address, uint16_t port) {
  ServerLinkLogWrite(2, "VideoTcpTask %u::Connect ready.", static_cast<unsigned>(fServerId));
  const int err = fSocket.Connect(address, port);
  // The connect is still pending with these results, so the socket is watched for becoming
  // writable; Run then switches it to reading.
  if (err == 1007 || err == 11) {
    fSocket.ArmEvents(EV_WR);
    return 0;
  }
  if (err == 0) {
    // Done at once: no completion report comes, so the first read has to be asked for.
    fSocket.ArmEvents(EV_RE);
    return 0;
  }
  char text[96];
  std::snprintf(text, sizeof text, "VideoTcpTask::Connect failed with error %d.", plat::LastSocketError());
  ServerLinkLogWrite(5, "%s", text);
  plat::ShowMessageBox(text, "Info", kInfoBox, ServerLinkMessageBox);
  return -1;
}

// Returns -4 without sending when the line cannot be built, otherwise the result of the socket's
// Send.
int VideoTcpTask::SendServerCommand(VennetProto::PROTO_CMD cmd, int32_t seqNum, const char* format, ...) {
  char line[VennetProto::PROTO_MAX_LINE];
  va_list ap;
  va_start(ap, format);
  const int length = VennetProto::ProtoVFormatCmd(line, sizeof line, cmd, seqNum, format, ap);
  va_end(ap);
  if (length <= 0) return -4;
  ServerLinkLogWrite(3, "VideoTcpTask %u::SendServerCommand is \"%s\".", static_cast<unsigned>(fServerId),
                     line);
  uint32_t sent = 0;
  return fSocket.Send(line, static_cast<uint32_t>(length), &sent);
}

// The first entry for a channel wins: after AddCamera(5, 2), AddCamera(5, 3) leaves channel 5 with
// player 2. UpdatePlayerIdx is the way to change it.
void VideoTcpTask::AddCamera(int32_t channel, int32_t player) {
  OSMutexLocker locker(&fMutex);
  ServerLinkLogWrite(3, "VideoTcpTask %u::AddCamera %d with idx %d.", static_cast<unsigned>(fServerId),
                     channel, player);
  auto it = fCameras.find(channel);
  if (it != fCameras.end()) {
    ServerLinkLogWrite(3, "VideoTcpTask %u::There is a camera %d with idx %d.",
                       static_cast<unsigned>(fServerId), channel, it->second);
    return;
  }
  fCameras.emplace(channel, player);
}

int VideoTcpTask::RmvCamera(int32_t channel) {
  OSMutexLocker locker(&fMutex);
  ServerLinkLogWrite(3, "VideoTcpTask %u::RmvCamera %d.", static_cast<unsigned>(fServerId), channel);
  return fCameras.erase(channel) != 0 ? 0 : -1;
}

int VideoTcpTask::UpdatePlayerIdx(int32_t channel, int32_t player) {
  OSMutexLocker locker(&fMutex);
  ServerLinkLogWrite(3, "VideoTcpTask %u::Update player idx for camera %d with idx %d.",
                     static_cast<unsigned>(fServerId), channel, player);
  auto it = fCameras.find(channel);
  if (it == fCameras.end()) {
    ServerLinkLogWrite(3, "VideoTcpTask %u::No found camera camera %d for updating player idx.",
                       static_cast<unsigned>(fServerId), channel);
    return -1;
  }
  it->second = player;
  return 0;
}

bool VideoTcpTask::HasCamera(int32_t channel) {
  OSMutexLocker locker(&fMutex);
  return fCameras.count(channel) != 0;
}

// Returns a copy so that the caller can walk the list, or give it to another thread, without
// holding fMutex.
VideoTcpTask::ChannelPlayers VideoTcpTask::Cameras() {
  OSMutexLocker locker(&fMutex);
  return ChannelPlayers(fCameras.begin(), fCameras.end());
}

// Here -1 means an unknown channel, but a channel stored with player -1 looks the same to Run: its
// packets are dropped while it stays in the map and in the list for a reconnect.
int32_t VideoTcpTask::FindPlayer(int32_t channel) {
  OSMutexLocker locker(&fMutex);
  auto it = fCameras.find(channel);
  return it != fCameras.end() ? it->second : -1;
}

int64_t VideoTcpTask::Run() {
  const int64_t startMsec = OS::NowMsec();
  const uint32_t events = TakeEvents();

  // Wrapped in a lambda so that every early return still passes through the timing check at the
  // end.
  auto body = [&]() -> int64_t {
    if (events & kTaskEventStart) {
      // An unconnected socket reports a hang-up at once; reading waits for the connect.
      if (fSocket.IsConnected()) fSocket.ArmEvents(EV_RE);
      fStarted.store(true);
      fTaskCond.Signal();
      return 0;
    }
    if (events & kTaskEventKill) {
      fSocket.CloseDescriptor();
      return -1;
    }
    // Handled before the read, so the silence is measured from earlier reads and not hidden by one
    // reported in the same call.
    if (events & kTaskEventTimeout) {
      // The heartbeat has no parameter text at all: "CHB seq" CR LF.
      char line[VennetProto::PROTO_MAX_LINE];
      const int length =
          VennetProto::ProtoFormatCmdN(line, sizeof line, VennetProto::CHB, VennetProto::NextSeqNum(), "");
      if (length > 0) {
        uint32_t sent = 0;
        ServerLinkLogWrite(3, "VideoTcpTask %u::SendServerCommand is \"%s\".",
                           static_cast<unsigned>(fServerId), line);
        (void)fSocket.Send(line, static_cast<uint32_t>(length), &sent);
      }
      fTimeoutTask.Rearm();
      // Built from whole seconds: a last read at 12.9 s and a time-out at 15.0 s give 15 - 12 = 3,
      // so 3000 ms, although 2100 ms have passed.
      const int64_t silentMsec = (NowSec() - fLastRecvSec) * 1000;
      if (silentMsec >= Vennet::Timings().tcpLinkTimeoutMsec && !fReconnecting.load() && fFacade != nullptr) {
        ChannelPlayers channels = Cameras();
        // A link without channels has nothing to move. The flag stays clear in that case, so a
        // later time-out can still ask for a reconnect once a camera has been added.
        if (!channels.empty()) {
          // Never cleared again, so one link asks for at most one reconnect however many time-outs
          // follow.
          fReconnecting.store(true);
          ServerLinkLogWrite(4, "VideoTcpTask %u: silent for %lld ms, reconnecting.",
                             static_cast<unsigned>(fServerId), static_cast<long long>(silentMsec));
          fFacade->StartTcpReconnect(this, std::move(channels));
        }
      }
      // A read reported together with the time-out is still served below.
      if (!(events & kTaskEventRead)) return 0;
    }
    if (events & kTaskEventRead) {
      fLastRecvSec = NowSec();
      // This also keeps the length given to Read above zero; a zero-length read could return 0
      // bytes and pass for a closed connection.
      if (fHeld >= kRecvBufSize) {
        // No record ends inside the whole buffer: the stream cannot be followed any more.
        ServerLinkLogWrite(5, "VideoTcpTask: record over %d bytes.", kRecvBufSize);
        fSocket.CloseDescriptor();
        return -1;
      }
      uint32_t got = 0;
      const int err = fSocket.Read(fRecvBuf + fHeld, kRecvBufSize - fHeld, &got);
      if (err == 11) {
        ServerLinkLogWrite(5, "VideoTcpTask: EAGAIN");
        fSocket.ArmEvents(EV_RE);
        // Having nothing to read is good news here: the socket is connected and merely idle, so
        // the waiting assignment can go on.
        fLinkUp.store(true);
        fTaskCond.Signal();
        return 0;
      }
      if (err != 0) {
        ServerLinkLogWrite(5, "VideoTcpTask: qtss_err=%d wsa=%d", err, plat::LastSocketError());
        fSocket.CloseDescriptor();
        return -1;
      }
      // A successful read of no bytes means the peer has closed its side of the stream.
      if (got == 0) {
        ServerLinkLogWrite(5, "VideoTcpTask: n=0");
        fSocket.CloseDescriptor();
        return -1;
      }
      fLinkUp.store(true);
      fHeld += got;

      MediaRecord record;
      // One read may bring several records or only part of one. With records of 600 and 500 bytes
      // in 1300 held bytes, the loop runs twice and leaves 200 bytes for the next read to
      // complete.
      while (FindMediaRecord(fRecvBuf, fHeld, &record)) {
        const int32_t player = FindPlayer(record.channel);
        RTPStreamSinkFunc sink = fFacade != nullptr ? fFacade->GetRTPStreamSinkFunc() : nullptr;
        if (player != -1 && sink != nullptr)
          sink(player, fRecvBuf, static_cast<int32_t>(record.packetLength));
        // The whole record goes, even when no player took it, or the loop would find it again. The
        // regions can overlap, hence memmove; the sink's pointer refers to this same buffer, so
        // its bytes change now.
        std::memmove(fRecvBuf, fRecvBuf + record.recordLength, fHeld - record.recordLength);
        fHeld -= record.recordLength;
      }
    }
    // Reports matching none of the flags above fall straight through to here and only ask for the
    // next read.
    fSocket.ArmEvents(EV_RE);
    return 0;
  };

  const int64_t result = body();
  const int64_t took = OS::NowMsec() - startMsec;
  if (took > kSlowRunMsec) ServerLinkLogWrite(5, "%u ms in VideoTcpTask::Run", static_cast<unsigned>(took));
  return result;
}
