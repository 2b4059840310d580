// Gateway set-up, the known-identifier set, start and stop of the served identifier, the serial send.
#include "orbelle/gateway/Gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lumora/CameraDirectory.h"
#include "platform/message_box.h"

namespace orbelle {

namespace {

// CLumora::GetState of a playing player.
constexpr int kPlayerPlaying = 2;

// The port message box (the caller ends the process afterwards).
void ReportRtspPortInUse(int port) {
  char text[128];
  // The message says in Chinese that binding the RTSP port failed and that another port should be
  // chosen; snprintf cuts it off rather than overrun the buffer.
  std::snprintf(text, sizeof(text), "rtsp端口%d绑定失败，请更换rtsp端口", port);
  plat::ShowMessageBox(text, nullptr, 0, [](const char* t, const char*) { std::fprintf(stderr, "%s\n", t); });
}

// Returns a non-blocking UDP socket, or -1 when none could be created. *bound gets the port read
// back from the socket, so port 0 yields the one the system picked and a failed bind yields 0.
int MakeRtpSocket(uint16_t port, uint16_t* bound) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  // A bind failure is not reported: packets then leave from an ephemeral port.
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) *bound = ntohs(address.sin_port);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

// Only the pointer to serverRecord is kept, and later starts and connects read through it, so the
// record must outlive the gateway.
RtspGateway::RtspGateway(GatewayConfig config, _CAM_SERVER_INFO* serverRecord)
    : m_config(std::move(config)), m_serverRecord(serverRecord), m_hevcCapture(m_sdpHevcPath) {}

// Shutdown comes first because the server's threads and the player's frames use these two sockets.
// The server does not own the RTCP socket, so it is closed here.
RtspGateway::~RtspGateway() {
  Shutdown();
  if (m_rtpFd >= 0) ::close(m_rtpFd);
  if (m_rtcpFd >= 0) ::close(m_rtcpFd);
}

RtspGateway::SetupResult RtspGateway::Setup() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // Drawn once here and handed to each session's packetizers, so Setup has to run before the first
  // StartStream.
  m_videoSsrc = static_cast<uint32_t>(std::rand());
  m_audioSsrc = static_cast<uint32_t>(std::rand());

  m_rtpFd = MakeRtpSocket(m_config.rtpPort, &m_rtpPort);
  if (m_rtpFd < 0) {
    std::fprintf(stderr, "Can't create socket\n");
    return SetupResult::kSocketFailed;
  }
  // UDP clients send their RTCP to the port after it; without that port their sessions live on
  // their requests alone.
  uint16_t rtcpPort = 0;
  // With RTP on 6000 this asks for 6001. Port 0 means the RTP bind failed, and 65535 has no
  // successor: the cast would wrap to 0 and request a random port.
  if (m_rtpPort > 0 && m_rtpPort < 65535) m_rtcpFd = MakeRtpSocket(static_cast<uint16_t>(m_rtpPort + 1), &rtcpPort);
  // A failed bind still returns a descriptor, with rtcpPort 0, so comparing the ports is what
  // detects it.
  if (m_rtcpFd >= 0 && rtcpPort != m_rtpPort + 1) {
    ::close(m_rtcpFd);
    // -1 tells the server there is no RTCP socket and keeps the destructor from closing the
    // descriptor again.
    m_rtcpFd = -1;
  }
  RtspServerLimits limits;
  limits.maxConnections = m_config.maxConnections;
  limits.backlogBytes = m_config.backlogBytes;
  m_server = std::make_unique<RtspServer>(static_cast<RtspServerHooks*>(this), limits);
  switch (m_server->Start(m_config.rtspPort, m_rtcpFd)) {
    case RtspServer::StartResult::kOk:
      break;
    case RtspServer::StartResult::kSocketFailed:
      std::fprintf(stderr, "Can't create socket\n");
      return SetupResult::kSocketFailed;
    case RtspServer::StartResult::kBindFailed:
      ReportRtspPortInUse(m_config.rtspPort);
      return SetupResult::kBindFailed;
  }
  CLumora::Initialize(nullptr);
  return SetupResult::kOk;
}

// Stopping the server first joins its threads, so no PLAY or TEARDOWN hook runs while the player
// is being stopped. The flag makes the destructor's call harmless after an explicit one.
void RtspGateway::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  if (m_server) m_server->Stop();
  Stop();
}

uint16_t RtspGateway::RtspPort() const { return m_server ? m_server->Port() : 0; }

uint16_t RtspGateway::RtpPort() { return m_rtpPort; }

// The capture is rebuilt along with the path it was made from. Sessions reach it through the
// gateway, so existing ones use the new capture from their next frame.
void RtspGateway::SetSdpHevcPath(std::string path) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_sdpHevcPath = std::move(path);
  m_hevcCapture = HevcParameterCapture(m_sdpHevcPath);
}

// OnMediaData copies the observer under the lock and calls it outside, so a frame already in
// progress may still call the previous one after this returns.
void RtspGateway::SetFrameSentObserver(std::function<void(uint64_t, size_t)> observer) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_frameSentObserver = std::move(observer);
}

// Camera and channel identifiers share one set: an online camera 7 with channels 71 and 72 gives
// {7, 71, 72}. An offline camera contributes neither itself nor its channels.
std::set<int> RtspGateway::BuildKnownIdentifiers() {
  std::set<int> known;
  CCameraMngr* manager = CCameraMngr::getInstance();
  const int server = m_serverRecord->serverId;
  ForEachListedCamera(manager, server, [&](const _CAM_INFO& camera) {
    if (camera.offline != 0) return;
    known.insert(camera.cameraId);
    _CAM_CHANNEL_INFO* channels = nullptr;
    const int channelCount = manager->RetrieveCamChannelArrayFromServer(server, camera.cameraId, &channels);
    for (int k = 0; k < channelCount; ++k) known.insert(channels[k].channelId);
    manager->FreeCamChannelArray(channels);
  });
  return known;
}

// The pointer is used after the lock is released, which relies on sessions staying in m_sessions.
GatewaySession* RtspGateway::SessionOf(int identifier) {
  std::lock_guard<std::mutex> lock(m_lock);
  return SessionOfLocked(identifier);
}

// The caller must hold m_lock. AddClient already does, and calling SessionOf there would lock the
// same mutex twice.
GatewaySession* RtspGateway::SessionOfLocked(int identifier) {
  auto it = m_sessions.find(identifier);
  return it == m_sessions.end() ? nullptr : it->second.get();
}

void RtspGateway::SetStreamState(GatewaySession* session, StreamState state) {
  std::lock_guard<std::mutex> lock(m_lock);
  session->state = state;
}

GatewaySession* RtspGateway::MakeSession(int identifier) {
  auto session = std::make_unique<GatewaySession>();
  session->identifier = identifier;
  session->playerIndex = identifier % kPlayerModulus;
  session->gateway = this;
  session->player = CLumora::getInstance(session->playerIndex);
  // Returning before the callback is registered means the player never holds a pointer to the
  // session freed here.
  if (session->player == nullptr) return nullptr;
  session->player->SetCallbackFunc(&RtspGateway::OnPlayerEvent, session.get());
  session->player->SetMode(MP_MODE_RELAY);
  session->player->Load();
  GatewaySession* raw = session.get();
  // Packets are collected with the frame's clients and sent once the gateway lock is let go.
  session->video = std::make_unique<RtpPacketizer>(m_config.videoPayload, m_videoSsrc,
                                                   [raw](const uint8_t* p, size_t n) { raw->fanout.AddPacket(p, n); });
  if (m_config.videoPayload == kPayloadH265) {
    session->video->SetNalObserver([this](const uint8_t* nal, size_t n) {
      if (!m_hevcCapture.Stopped()) m_hevcCapture.OnNalUnit(nal, n);
    });
  }
  session->audio = std::make_unique<RtpPacketizer>(m_config.audioPayload, m_audioSsrc,
                                                   [raw](const uint8_t* p, size_t n) { raw->fanout.AddPacket(p, n); });
  std::lock_guard<std::mutex> lock(m_lock);
  // Moving the unique_ptr leaves the session at the same address, so raw stays valid in the
  // callback and both packet lambdas.
  m_sessions[identifier] = std::move(session);
  return raw;
}

int RtspGateway::Start(int identifier) {
  return StartStream(identifier) == StartResult::kOk ? 0 : -1;
}

RtspGateway::StartResult RtspGateway::StartStream(int identifier) {
  // Set before any check, so a failed start also changes the served identifier. An unknown
  // positive one without a session then gets kNoStream on PLAY, provided an earlier start
  // succeeded.
  m_current = identifier;
  if (BuildKnownIdentifiers().count(identifier) == 0) return StartResult::kUnknown;
  GatewaySession* session = SessionOf(identifier);
  if (session == nullptr) session = MakeSession(identifier);
  if (session == nullptr) return StartResult::kNoPlayer;
  std::printf("Starting pbe...");
  std::fflush(stdout);
  StartResult result = StartResult::kOk;
  if (CCameraMngr::getInstance()->AssignPlayer(session->playerIndex, identifier) != 0) {
    result = StartResult::kRefused;
  } else if (session->player->GetState() != kPlayerPlaying && session->player->Start() != 0) {
    // Identifiers that share the player may already play on it; otherwise it must start.
    CCameraMngr::getInstance()->AssignPlayer(-1, identifier);
    result = StartResult::kPlayerFailed;
  }
  if (result != StartResult::kOk) {
    std::printf("failed: %s\n", Describe(result));
    // Its clients are told the stream is not there until a start succeeds.
    SetStreamState(session, StreamState::kRefused);
    // m_active keeps its value: after an earlier success PLAY gets an error reply, but if no start
    // has succeeded the connection is closed.
    return result;
  }
  std::printf("done\n");
  {
    std::lock_guard<std::mutex> lock(m_lock);
    session->state = StreamState::kStreaming;
    m_hevcCapture.Restart();  // this camera's parameter sets may differ from the last one's
  }
  m_active = true;
  return StartResult::kOk;
}

const char* RtspGateway::Describe(StartResult result) {
  switch (result) {
    case StartResult::kOk:
      return "streaming";
    case StartResult::kUnknown:
      return "not an online camera or channel of the server";
    case StartResult::kNoPlayer:
      return "no player for it";
    case StartResult::kRefused:
      return "the server refused its stream";
    case StartResult::kPlayerFailed:
      return "its player did not start";
  }
  return "";
}

// Once a start has succeeded this returns 0 without registering the handler. Otherwise the handler
// is set before connecting, so events raised during the connect can reach it.
int RtspGateway::ConnectOwnLink(MP_ENG_CALLBACK handler, void* user) {
  if (m_active) return 0;
  CCameraMngr* manager = CCameraMngr::getInstance();
  manager->SetCallbackFunc(handler, user);
  const int rc = manager->ConnectServer(m_config.qorIp.c_str(), m_config.qorPort, m_config.qorUser.c_str(),
                                        m_config.qorPassword.c_str(), m_serverRecord, 2);
  return rc == 0 ? 0 : -1;
}

int RtspGateway::StartOwnLink(MP_ENG_CALLBACK handler, void* user, int identifier) {
  if (!m_active && ConnectOwnLink(handler, user) != 0) return -1;
  return Start(identifier);
}

// Returns 0 even with nothing to stop. The session keeps its clients, and since AddClient turns
// away only kRefused, new ones can join and wait for the next start.
int RtspGateway::Stop() {
  const int identifier = m_current.load();
  GatewaySession* session = m_active ? SessionOf(identifier) : nullptr;
  if (session == nullptr) return 0;
  std::printf("Stopping pbe...");
  std::fflush(stdout);
  // Called without m_lock, because the player's frame callback takes that lock and a Stop that
  // waited for the callback would deadlock.
  session->player->Stop();
  CCameraMngr::getInstance()->AssignPlayer(-1, identifier);
  SetStreamState(session, StreamState::kStopped);
  std::printf("done\n");
  return 0;
}

// Fails until a start has succeeded. The bytes go to the identifier last passed to StartStream,
// even if that start failed, and length must fit an int.
int RtspGateway::SendSerial(const uint8_t* bytes, size_t length) {
  if (!m_active) return -1;
  return CCameraMngr::getInstance()->SendUARTData(m_current.load(), reinterpret_cast<const char*>(bytes),
                                                   static_cast<int>(length));
}

}  // namespace orbelle
