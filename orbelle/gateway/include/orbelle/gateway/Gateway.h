// The RTSP gateway: re-serves the live stream of one camera identifier to RTSP players. A relay-mode
// player per identifier hands its released frames to the gateway, which packetizes them and sends
// them to every client of that identifier's session, over UDP or interleaved on the RTSP
// connection. It also owns the serial send to the served camera.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "orbelle/gateway/GatewayConfig.h"
#include "orbelle/gateway/H265Parameters.h"
#include "orbelle/gateway/RtpClock.h"
#include "orbelle/gateway/RtpFanout.h"
#include "orbelle/gateway/RtpPacketizer.h"
#include "orbelle/gateway/RtspServer.h"

struct MediaDataRecord;

namespace orbelle {

class RtspGateway;

struct ClientDestination {
  sockaddr_in video{};  // client address with its first port (or interleaved channel)
  sockaddr_in audio{};  // with its second port (or channel)
  std::shared_ptr<RtspConnection> interleaved;  // set when the client asked for TCP
  std::shared_ptr<RtspConnection> owner;        // the RTSP connection that played it
};

// Whether the identifier's stream runs: PLAY is refused while the server refuses it.
enum class StreamState { kStopped, kStreaming, kRefused };

struct GatewaySession {
  int identifier = 0;
  int playerIndex = 0;  // identifier mod 97: identifiers with equal remainders share a player
  CLumora* player = nullptr;
  StreamState state = StreamState::kStopped;
  int audioFrameCount = 0;
  std::unique_ptr<RtpPacketizer> video;
  std::unique_ptr<RtpPacketizer> audio;
  RtpClock videoClock;
  RtpClock audioClock;
  std::list<ClientDestination> clients;  // newest first
  bool codecMismatchReported = false;     // the camera's codec is not the configured one
  RtspGateway* gateway = nullptr;
  // One frame at a time: packetized into the fan-out under the gateway lock, sent after it.
  std::mutex frameLock;
  RtpFanout fanout;
};

class RtspGateway : private RtspServerHooks {
 public:
  static constexpr int kPlayerModulus = 97;

  enum class SetupResult { kOk, kSocketFailed, kBindFailed };
  enum class StartResult {
    kOk,
    kUnknown,        // not an online camera or channel of the server
    kNoPlayer,       // the engine has no player for it
    kRefused,        // the server link or the server refused the stream
    kPlayerFailed,   // the player would not start
  };

  // serverRecord is the program-wide server record: the login's, or the one the gateway's own
  // link fills. Ports 0 in the configuration pick free ports (tests; the file cannot say 0).
  RtspGateway(GatewayConfig config, _CAM_SERVER_INFO* serverRecord);
  ~RtspGateway();  // Shutdown
  RtspGateway(const RtspGateway&) = delete;
  RtspGateway& operator=(const RtspGateway&) = delete;

  // SSRCs, the RTP socket, the RTSP server and its accept thread, then the engine's Initialize.
  // kSocketFailed prints "Can't create socket"; kBindFailed raises the port message box. The
  // caller ends the process with code 1 on either.
  SetupResult Setup();

  // Online cameras of the server record's server and their channels.
  std::set<int> BuildKnownIdentifiers();

  int Start(int identifier);  // 0 or -1 (unknown, or its stream was refused)
  // Start with the reason of a failure. Only a stream that runs makes the gateway active.
  StartResult StartStream(int identifier);
  static const char* Describe(StartResult result);
  // Registers handler with the camera manager and logs in with the configuration's qor:*
  // settings (mode 2), filling the server record. Only while no identifier was started yet.
  int ConnectOwnLink(MP_ENG_CALLBACK handler, void* user);
  int StartOwnLink(MP_ENG_CALLBACK handler, void* user, int identifier);
  int Stop();

  // The serial send to the served camera: -1 until an identifier was started.
  int SendSerial(const uint8_t* bytes, size_t length);

  // Stops the served player and the RTSP server (clean exit; the process-lifetime state of the
  // gateway otherwise stays).
  void Shutdown();

  uint16_t RtspPort() const;
  uint16_t RtpPort() override;
  int CurrentIdentifier() const { return m_current.load(); }
  const GatewayConfig& Config() const { return m_config; }
  // Where DESCRIBE looks for the captured H.265 description ("sdp-hevc.txt" in the current folder).
  void SetSdpHevcPath(std::string path);

  // For the benchmark: called after a video frame's last packet left, with the time the frame
  // took from its release (the player's data event) and its packet count.
  void SetFrameSentObserver(std::function<void(uint64_t nanoseconds, size_t packets)> observer);

  // The player event handler's work (public for the benchmark and tests).
  void OnMediaData(GatewaySession* session, const MediaDataRecord& record);
  // The session of an identifier that was started, or null.
  GatewaySession* SessionOf(int identifier);

 private:
  // RtspServerHooks
  std::string DescribeSdp() override;
  uint32_t Ssrc(int n) override;
  PlayAnswer AddClient(const std::shared_ptr<RtspConnection>& connection) override;
  void RemoveClient(const std::shared_ptr<RtspConnection>& connection) override;

  static void OnPlayerEvent(MP_ENG_EVENT event, int index, void* data, void* user);
  GatewaySession* SessionOfLocked(int identifier);
  GatewaySession* MakeSession(int identifier);
  void SetStreamState(GatewaySession* session, StreamState state);
  void ResetSessionLocked(GatewaySession* session);
  // Packetizes one frame into the session's fan-out with the clients it goes to; the caller
  // holds the gateway lock and sends after letting go of it.
  void PacketizeLocked(GatewaySession* session, const MediaDataRecord& record);

  GatewayConfig m_config;
  _CAM_SERVER_INFO* m_serverRecord;
  uint32_t m_videoSsrc = 0;
  uint32_t m_audioSsrc = 0;
  int m_rtpFd = -1;
  int m_rtcpFd = -1;  // "port:rtp" + 1, where UDP clients send their RTCP
  uint16_t m_rtpPort = 0;
  std::atomic<int> m_current{-1};
  std::atomic<bool> m_active{false};
  std::mutex m_lock;  // the gateway lock: sessions, packetizers and client lists
  std::map<int, std::unique_ptr<GatewaySession>> m_sessions;
  std::string m_sdpHevcPath = "sdp-hevc.txt";
  HevcParameterCapture m_hevcCapture;  // after its path
  std::unique_ptr<RtspServer> m_server;
  bool m_shutDown = false;
  std::function<void(uint64_t, size_t)> m_frameSentObserver;
};

}  // namespace orbelle
