// The Qor server simulator: the server side of every exchange the client takes part in
// (control port, information port, compressed-directory port, UDP and TCP media delivery,
// notices, administration data). It runs its own threads on plain POSIX sockets, so it can
// live inside a client process without sharing any of the client's state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qorserver/FaultSettings.h"

namespace qorsim {

// Video codec carried in the time word (bits 22-23).
enum class VideoCodec : int { kH265 = 1, kH264 = 2, kJpeg = 3 };

// Audio codec carried in the time word of audio units (bits 22-23).
enum class AudioCodec : int { kNone = -1, kG7231 = 0, kAmr = 1, kAac = 2, kG711A = 3 };

// Where a channel's video frames come from.
enum class VideoSource : int {
  kEncoder = 0,    // encoded live from the moving test pattern
  kLoop = 1,       // encoded once, then looped with fresh time words (cheap: load tests)
  kSynthetic = 2,  // not video: numbered filler bytes sized from the bitrate (packet-level tests)
};

enum class AudioSignal : int { kTone = 0, kSpeech = 1 };

// Where the marker bit (odd type byte) goes.
enum class MarkerMode : int {
  kKeyFrames = 0,  // on every key frame (default)
  kFirstOnly = 1,  // on the first frame of a stream only
  kEveryFrame = 2,
};

struct ChannelConfig {
  int id = 0;        // channel number 0..3 (channel word bits 16-23)
  std::string name;  // at most 51 characters
  VideoCodec codec = VideoCodec::kH264;
  // Picture size. resolution is its class in the time word (0..7; 0 for a size outside the
  // eight classes). SetResolutionClass keeps the two in step.
  int width = 1280;
  int height = 720;
  int resolution = 6;
  int fps = 25;               // 1..60
  int bitrateKbps = 512;      // > 0
  int keyFrameInterval = 25;  // a key frame every N frames (>= 1)
  int videoType = 2;          // packet type of whole frames: 2, 4, 6 or 8
  VideoSource source = VideoSource::kEncoder;
  int loopSeconds = 4;     // kLoop: length of the encoded loop (rounded up to whole key-frame intervals)
  int encoderThreads = 1;  // 0 = the encoder's choice
  int latencyClass = 0;    // 0..7, carried in every time word (0: the receiver keeps its latency)
  // Frames larger than one whole-frame packet travel as pieces (type 56). onePacketFrames caps
  // every frame at one whole-frame packet instead.
  bool onePacketFrames = false;
  // An XOR parity piece (type 60) after the pieces of each multi-piece frame.
  bool xorParity = false;
  // Reed-Solomon parity packets (type 62, 0..5) after every group of ten video packets.
  int rsParity = 0;
  // Zero bytes appended to a frame whose single packet or last piece would be 16 bytes or less
  // (a 2,086-byte frame would end in a 2-byte piece), for receivers that find records on the
  // TCP media link only by searching for the marker. Off (the default): frames go exactly as made.
  bool padShortPackets = false;
  // Optional audio: multi-unit packets (type 72) in their own sequence space.
  AudioCodec audioCodec = AudioCodec::kNone;
  int audioSampleRate = 8000;  // AAC: 8000..48000; the others are 8000
  int audioChannels = 1;       // AAC: 1 or 2
  int audioBitrateKbps = 0;    // AAC: 0 = the encoder's choice
  AudioSignal audioSignal = AudioSignal::kTone;
  int audioUnitsPerPacket = 2;  // 1..8 frames per packet
  FaultSettings faults;
  // When set, the channel writes its reference record (elementary streams and frame list) here.
  std::string referenceDir;
};

// The picture size of resolution class 1..7 (0: unknown), and the class of a size (0 for others).
bool ResolutionClassSize(int resolutionClass, int* width, int* height);
int ResolutionClassOf(int width, int height);
// Sets resolution, width and height from a class 1..7.
void SetResolutionClass(ChannelConfig* channel, int resolutionClass);

struct CameraConfig {
  int id = 0;        // 1..65535
  int groupId = 0;   // a configured group
  std::string ip;    // at most 19 characters
  std::string name;  // at most 49 characters
  std::string desc;  // at most 99 characters
  int extInfo = 0;
  int state = 0;  // 0 online, 1 offline (as TERMREFRESH reports it)
  std::vector<ChannelConfig> channels;
};

struct GroupConfig {
  int id = 0;        // > 0, unique
  std::string name;  // at most 49 characters
  std::string desc;  // at most 99 characters
  int state = 0;
};

struct UserConfig {
  std::string name;      // 1..32 characters
  std::string password;  // at most 32 characters; never logged
};

struct SimConfig {
  // Ports. 0 = choose free ports on the bind address. The compressed-directory port is
  // always control + 1 (38438 for 8310) and the TCP media link port info - 1, as the client
  // derives them.
  uint16_t controlPort = 0;
  uint16_t infoPort = 0;
  std::string bindAddress = "127.0.0.1";

  std::string serverName = "QorSim";  // at most 49 characters (server-information answer)
  int serverState = 0;

  std::vector<UserConfig> users;
  std::vector<GroupConfig> groups;
  std::vector<CameraConfig> cameras;

  // A stream whose UDP keep-alives stop for this long stops streaming.
  int keepAliveTimeoutMs = 90000;
  MarkerMode markerMode = MarkerMode::kKeyFrames;
};

// Parses a JSON configuration. On failure returns false and sets *error to a message that
// names the offending field (for example "cameras[1].channels[0].fps: must be 1..60").
bool ParseConfig(const std::string& json, SimConfig* config, std::string* error);
bool LoadConfigFile(const std::string& path, SimConfig* config, std::string* error);
// Checks an already built configuration with the same rules as ParseConfig.
bool ValidateConfig(const SimConfig& config, std::string* error);
// The embedded demo configuration (the same content as qorserver/config/demo.json).
SimConfig DemoConfig();
const char* DemoConfigJson();

// The password transform a client may apply: 28 lowercase hex digits of the first 14 bytes of
// MD5(password + "07:23").
std::string TransformPassword(const std::string& password);

// The channel word: bits 0-15 camera id, bits 16-23 channel number.
inline uint32_t ChannelWord(int cameraId, int channelId) {
  return (static_cast<uint32_t>(channelId & 0xFF) << 16) | (static_cast<uint32_t>(cameraId) & 0xFFFF);
}

struct SessionInfo {
  int id = 0;        // this simulator's session number (also the link id in SEVERNAME)
  std::string user;  // as sent with USER
  bool loggedIn = false;
  bool connected = true;    // false once the control link has ended
  std::string peerAddress;  // dotted text
  uint16_t peerPort = 0;
  bool mediaLinkAttached = false;  // a TCP media link announced this session's link id
};

struct StreamInfo {
  int sessionId = 0;  // control session that asked for it
  uint32_t channelWord = 0;
  int streamId = 0;         // the session id announced in ACDPORT
  bool overTcp = false;     // port 0: delivered on the session's TCP media link
  std::string destAddress;  // UDP destination (empty over TCP)
  uint16_t destPort = 0;
  bool running = false;   // false once stopped (QUIT, PAUSE, keep-alive time-out, link end)
  bool timedOut = false;  // stopped because keep-alives stopped
  uint64_t packetsSent = 0;
  uint64_t keepAlives = 0;
  uint64_t videoFrames = 0;  // frames the camera stream made
  uint64_t audioFrames = 0;
  uint64_t lateFrames = 0;    // frames skipped because the stream could not keep up
  std::string error;          // why the camera stream sends nothing (encoder failure), else empty
  std::string referenceBase;  // file-name base of its reference record, when one is written
};

class Simulator {
 public:
  explicit Simulator(SimConfig config);
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds every port and starts the threads. False (and *error) when a port cannot be bound
  // or the configuration is invalid.
  bool Start(std::string* error);
  void Stop();
  bool IsRunning() const;

  // Actual ports (valid after Start).
  uint16_t ControlPort() const;
  uint16_t InfoPort() const;
  uint16_t DirPort() const;        // control + 1, or 38438 for 8310
  uint16_t MediaLinkPort() const;  // info - 1
  uint16_t UdpMediaPort() const;   // the UDP port media leaves from and keep-alives reach
  // The configuration as given. Run-time changes (camera states, channel settings) show in the
  // simulator's answers and inspection, not here.
  const SimConfig& Config() const;

  // --- Notices to logged-in sessions. Each returns how many sessions it reached. A user of ""
  // means every logged-in session.
  int RaiseTermRefresh(int cameraId, int state, const std::string& user = "");
  int RaiseAlarm(int id, int value, const std::string& user = "");
  int RaiseMotion(int id, const std::string& user = "");  // one parameter (client reads 99)
  int RaiseMotion(int id, int value, const std::string& user = "");
  int RaiseDiskFull(int state, const std::string& user = "");
  int RaiseUartData(int cameraId, const std::string& bytes, const std::string& user = "");  // escaped
  int RaiseStartVids(int id, int value, const std::string& user = "");
  // Any line: CR LF is appended when missing.
  int RaiseRawNotice(const std::string& line, const std::string& user = "");

  // --- Faults.
  int DropControlLinks(const std::string& user = "");  // closes control links (all, or of a user)
  void SetHeartbeatSilent(bool silent);                // CHB gets no answer while set
  void SetTcpMediaPaused(bool paused);                 // TCP media links carry nothing while set
  void SetUdpMediaPaused(bool paused);                 // no UDP media while set

  // --- Camera channels at run time. Each applies to the channel's running streams and to
  // streams started later; false (and *error) for an unknown channel or a bad value.
  bool SetChannelFaults(uint32_t channelWord, const FaultSettings& faults, std::string* error);
  // "lossPercent=5 reorderWindowMs=50" changes those settings; "off" clears them all.
  bool ChangeChannelFaults(uint32_t channelWord, const std::string& assignments, std::string* error);
  bool DropPackets(uint32_t channelWord, int count, std::string* error);  // running streams only
  bool DropFrames(uint32_t channelWord, int count, std::string* error);   // running streams only
  bool JumpClock(uint32_t channelWord, int64_t ms, std::string* error);   // the camera's clock moves
  bool ChangeResolution(uint32_t channelWord, int width, int height, std::string* error);
  bool SwitchCodec(uint32_t channelWord, VideoCodec codec, std::string* error);
  // Reference records: streams write "<dir>/cam<id>-ch<n>-s<stream>.*" (see StreamInfo).
  // An empty dir stops them.
  bool SetReferenceDir(uint32_t channelWord, const std::string& dir, std::string* error);

  // --- Inspection. Lines are kept without CR LF.
  std::vector<SessionInfo> Sessions() const;
  std::vector<std::string> ReceivedLines(int sessionId) const;  // control lines of one session
  std::vector<std::string> AllReceivedLines() const;            // every session, arrival order
  std::vector<std::string> StartVidsAnswers() const;            // the "600 ..." lines received
  std::string TalkbackBytes(uint32_t channelWord) const;        // unescaped TAUDDAT frames, concatenated
  std::vector<std::string> TalkbackFrames(uint32_t channelWord) const;  // the same, one per argument
  // What the camera hears: the frames (AMR-NB or G.723.1) decoded to 8000 Hz mono 16-bit.
  std::vector<int16_t> TalkbackPcm(uint32_t channelWord) const;
  size_t TalkbackUndecoded(uint32_t channelWord) const;  // frames of neither codec
  // Writes TalkbackPcm as a WAV file; false (and *error) when it cannot be written.
  bool WriteTalkbackWav(uint32_t channelWord, const std::string& path, std::string* error) const;
  std::vector<std::string> ReceivedData() const;                // texts of QorSendData exchanges
  std::vector<StreamInfo> Streams() const;
  uint64_t PacketsSent(uint32_t channelWord) const;  // all streams of the channel
  uint64_t KeepAliveCount(uint32_t channelWord) const;
  int MediaLinkHeartbeats() const;  // CHB lines on TCP media links

  // Waits until pred() holds or timeoutMs passes; returns pred(). For tests.
  template <typename Pred>
  bool WaitUntil(Pred pred, int timeoutMs) const;

  struct Impl;  // opaque

 private:
  std::unique_ptr<Impl> impl_;
  static void SleepMs(int ms);
};

template <typename Pred>
bool Simulator::WaitUntil(Pred pred, int timeoutMs) const {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (pred()) return true;
    SleepMs(10);
  }
  return pred();
}

// The loopback control port of the standalone program: one line per command, one answer line
// ("OK ..." or "ERR ..."). Commands: "notice ALARM 5 1", "notice TERMREFRESH 3 1",
// "notice MOTIONDETECTION 4 [v]", "notice DISKFULL 1", "notice TUARTDAT 3 <text>",
// "notice TSTARTVIDS 3 1", "raw <line>", "drop [user]", "silent on|off", "tcpmedia pause|resume",
// "udpmedia pause|resume", "sessions", "streams", "ports", "talkback CAM CH [wav FILE]", "help".
class ControlPort {
 public:
  explicit ControlPort(Simulator* sim);
  ~ControlPort();
  bool Start(const std::string& bindAddress, uint16_t port, std::string* error);
  void Stop();
  uint16_t Port() const;
  // Runs one command and returns its answer (no line end); used by the port and by tests.
  std::string Execute(const std::string& command);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorsim

// Starts a simulator in the calling process (reads "qor-server.json" beside the library when
// present, else the demo configuration). 0 on success or when one is already running.
extern "C" int start_qor(void);
