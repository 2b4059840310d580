// The gateway's side of the RTSP server: the SDP and the client lists.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "orbelle/gateway/Gateway.h"

namespace orbelle {

namespace {

// The SDP goes into a 512-byte buffer in the protocol's replies; a captured H.265 description that
// would not fit is left out in favour of the short one.
constexpr size_t kMaxSdp = 511;

const char* const kSdpSession = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
const char* const kSdpControl = "a=control:track0\r\n";

std::string ShortVideoDescription(int payload, const char* name) {
  char text[96];
  std::snprintf(text, sizeof(text), "m=video 0 RTP/AVP %d\r\na=rtpmap:%d %s/90000\r\n", payload, payload, name);
  return text;
}

// The file's content when it exists and fits in room bytes; empty otherwise.
std::string ReadSmallFile(const std::string& path, size_t room) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(room + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > room) {
    std::printf("%s does not fit the SDP; using the short description\n", path.c_str());
    return {};
  }
  return text;
}

sockaddr_in WithPort(const sockaddr_in& peer, int port) {
  sockaddr_in address = peer;
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

std::string RtspGateway::DescribeSdp() {
  std::string media;
  if (m_config.videoPayload == kPayloadH264) {
    media = ShortVideoDescription(kPayloadH264, "H264");
  } else {
    const size_t fixed = std::char_traits<char>::length(kSdpSession) + std::char_traits<char>::length(kSdpControl);
    media = ReadSmallFile(m_sdpHevcPath, kMaxSdp - fixed);
    if (media.empty()) media = ShortVideoDescription(kPayloadH265, "H265");
  }
  return std::string(kSdpSession) + media + kSdpControl;
}

uint32_t RtspGateway::Ssrc(int n) { return n == 0 ? m_videoSsrc : m_audioSsrc; }

RtspServerHooks::PlayAnswer RtspGateway::AddClient(const std::shared_ptr<RtspConnection>& connection) {
  const RtspRequestState& request = connection->Request();
  std::printf("PLAY %s (port=%d, %d)\n", request.url.c_str(), request.ports[0], request.ports[1]);
  const int identifier = m_current.load();
  if (!m_active || identifier <= 0) return PlayAnswer::kRefused;
  std::lock_guard<std::mutex> lock(m_lock);
  GatewaySession* session = SessionOfLocked(identifier);
  // The identifier now served was refused by the server (or is not one it has): there is no
  // stream to play.
  if (session == nullptr || session->state == StreamState::kRefused) {
    std::printf("no stream for identifier %d\n", identifier);
    return PlayAnswer::kNoStream;
  }
  ClientDestination destination;
  destination.video = WithPort(connection->Peer(), request.ports[0]);
  destination.audio = WithPort(connection->Peer(), request.ports[1]);
  if (request.interleaved) destination.interleaved = connection;
  destination.owner = connection;
  session->clients.push_front(std::move(destination));
  return PlayAnswer::kPlaying;
}

void RtspGateway::RemoveClient(const std::shared_ptr<RtspConnection>& connection) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::printf("QUIT %s\n", connection->Request().url.c_str());
  // The served identifier may have changed since the client played: look in every session, so a
  // closed connection never stays in a list.
  for (auto& [identifier, session] : m_sessions) {
    auto& clients = session->clients;
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      if (it->owner != connection) continue;
      char address[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &it->video.sin_addr, address, sizeof(address));
      std::printf("del %s:%d\n", address, ntohs(it->video.sin_port));
      clients.erase(it);
      if (clients.empty()) ResetSessionLocked(session.get());
      return;
    }
  }
}

void RtspGateway::ResetSessionLocked(GatewaySession* session) {
  std::printf("Stopping stop_rdl...");
  session->video->Reset();
  session->audio->Reset();
  session->audioFrameCount = 0;
  std::printf("done\n");
}

}  // namespace orbelle
