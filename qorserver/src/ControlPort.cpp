// The loopback control port of the standalone program: scripts drive the simulator with one
// text command per line and read one answer line back.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include "Net.h"
#include "qorserver/Simulator.h"

namespace qorsim {

// State shared by the thread that runs Start and Stop and the loop thread that runs Loop and
// Serve. There is no lock: Start fills the fields before it creates the thread, and Stop joins the
// thread before it closes anything.
struct ControlPort::Impl {
  Simulator* sim = nullptr;
  int listenFd = -1;
  // A pipe: Stop writes one byte to [1], and each socket wait of the loop also polls [0]. The byte
  // is never read back, so [0] stays readable and every later wait ends at once too.
  int stopFd[2] = {-1, -1};
  uint16_t port = 0;
  std::thread thread;

  void Loop(ControlPort* owner);
  void Serve(ControlPort* owner, int fd);
};

namespace {

// Takes what is left of the line after the words already read. Only leading spaces go, so a path
// or text may hold spaces itself: after "wav", "  my file.wav" gives "my file.wav". A stream that
// has already failed or ended gives an empty string.
std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const size_t first = rest.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : rest.substr(first);
}

// False when no number follows or it does not fit an int. The failure sticks to the stream, so
// later reads from it, Rest included, get nothing either.
bool ReadInt(std::istringstream& in, int* v) {
  return static_cast<bool>(in >> *v);
}

constexpr const char* kCameraUsage =
    "ERR usage: camera CAM CH faults <key=value ...|off> | lose packets|frames N | clock [+|-]MS | "
    "resolution WxH | codec h264|h265|jpeg | reference DIR|off";

// "camera CAM CH ...": faults and changes of one camera channel at run time.
std::string CameraCommand(Simulator* sim, std::istringstream& in) {
  int cam = 0, ch = 0;
  std::string what;
  if (!ReadInt(in, &cam) || !ReadInt(in, &ch) || !(in >> what)) return kCameraUsage;
  const uint32_t word = ChannelWord(cam, ch);
  std::string error;
  bool ok = false;
  if (what == "faults") {
    ok = sim->ChangeChannelFaults(word, Rest(in), &error);
  } else if (what == "lose") {
    std::string unit;
    int n = 0;
    if (!(in >> unit) || !ReadInt(in, &n) || (unit != "packets" && unit != "frames")) return kCameraUsage;
    ok = unit == "packets" ? sim->DropPackets(word, n, &error) : sim->DropFrames(word, n, &error);
  } else if (what == "clock") {
    // Extraction takes an optional sign, so "+500" and "500" both move forward and "-500" is a
    // negative jump.
    long long ms = 0;
    if (!(in >> ms)) return kCameraUsage;
    ok = sim->JumpClock(word, ms, &error);
  } else if (what == "resolution") {
    int w = 0, h = 0;
    char x = 0;
    // For "1280x720" the first number stops at the x, the char takes it and 720 follows.
    if (!(in >> w >> x >> h) || x != 'x') return kCameraUsage;
    ok = sim->ChangeResolution(word, w, h, &error);
  } else if (what == "codec") {
    std::string name;
    in >> name;
    // Has no value yet: each branch below either sets it or returns, so a new codec name needs
    // both its own branch and an assignment.
    VideoCodec codec;
    if (name == "h264") {
      codec = VideoCodec::kH264;
    } else if (name == "h265") {
      codec = VideoCodec::kH265;
    } else if (name == "jpeg") {
      codec = VideoCodec::kJpeg;
    } else {
      return "ERR unknown codec \"" + name + "\" (h264, h265 or jpeg)";
    }
    ok = sim->SwitchCodec(word, codec, &error);
  } else if (what == "reference") {
    std::string dir = Rest(in);
    if (dir.empty()) return kCameraUsage;
    // The word "off" is taken as the switch, so a directory of that name has to be given as
    // "./off".
    ok = sim->SetReferenceDir(word, dir == "off" ? std::string() : dir, &error);
  } else {
    return kCameraUsage;
  }
  return ok ? "OK" : "ERR " + error;
}

constexpr const char* kTalkbackUsage = "ERR usage: talkback CAM CH [wav FILE]";

// "talkback CAM CH [wav FILE]": what a channel's camera heard, counted or written out.
std::string TalkbackCommand(Simulator* sim, std::istringstream& in) {
  int cam = 0, ch = 0;
  if (!ReadInt(in, &cam) || !ReadInt(in, &ch)) return kTalkbackUsage;
  const uint32_t word = ChannelWord(cam, ch);
  std::string what;
  // Without a further word the command only reports counts and writes no file.
  if (!(in >> what)) {
    return "OK frames " + std::to_string(sim->TalkbackFrames(word).size()) + " samples " +
           std::to_string(sim->TalkbackPcm(word).size()) + " undecoded " +
           std::to_string(sim->TalkbackUndecoded(word));
  }
  const std::string path = Rest(in);
  if (what != "wav" || path.empty()) return kTalkbackUsage;
  std::string error;
  if (!sim->WriteTalkbackWav(word, path, &error)) return "ERR " + error;
  return "OK " + std::to_string(sim->TalkbackPcm(word).size());
}

}  // namespace

ControlPort::ControlPort(Simulator* sim) : impl_(std::make_unique<Impl>()) {
  impl_->sim = sim;
}

ControlPort::~ControlPort() {
  Stop();
}

// Needs a port that is not running, since assigning to a joinable std::thread terminates the
// program. If Listen fails, the pipe stays open until Stop, which the destructor also runs.
bool ControlPort::Start(const std::string& bindAddress, uint16_t port, std::string* error) {
  if (pipe(impl_->stopFd) != 0) {
    if (error) *error = "pipe failed";
    return false;
  }
  impl_->listenFd = net::Listen(bindAddress, port, error);
  if (impl_->listenFd < 0) return false;
  // Asks the socket instead of copying the argument, because with port 0 the system picks the
  // number.
  impl_->port = net::LocalPort(impl_->listenFd);
  impl_->thread = std::thread([this] { impl_->Loop(this); });
  return true;
}

// Wakes the loop, waits for its end, then closes the descriptors. It can run again, or after a
// failed Start: the descriptors are then -1 and the thread is not joinable. It must not run on the
// loop thread, which would wait for itself.
void ControlPort::Stop() {
  if (impl_->stopFd[1] >= 0) {
    const char c = 'x';
    if (write(impl_->stopFd[1], &c, 1) < 0) {
      // The loop also ends when the listening socket closes.
    }
  }
  // Has to come before the closes, or the loop could poll or accept on a number that the process
  // has already given to another descriptor.
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int* fd : {&impl_->listenFd, &impl_->stopFd[0], &impl_->stopFd[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

uint16_t ControlPort::Port() const {
  return impl_->port;
}

void ControlPort::Impl::Loop(ControlPort* owner) {
  // One script connection at a time is enough for a control port.
  for (;;) {
    // Only a stop or an error ends the loop. After a time-out (0) accept still runs, finds nothing
    // on the non-blocking socket, returns -1 and the loop waits again.
    if (net::WaitReadable(listenFd, stopFd[0], 1000) < 0) return;
    const int fd = accept(listenFd, nullptr, nullptr);
    // Runs on this same thread, so further connections wait in the listen queue until Serve
    // returns.
    if (fd >= 0) Serve(owner, fd);
  }
}

// Owns fd and closes it on each way out. The reader holds at most 4096 bytes, so a line that fills
// the buffer without a newline ends the connection.
void ControlPort::Impl::Serve(ControlPort* owner, int fd) {
  net::Reader r(fd, stopFd[0], 4096);
  for (;;) {
    std::string& buf = r.Buffer();
    size_t eol;
    // Answers each complete line in the buffer before reading more, so a script may send several
    // commands at once and gets the answers in order. A partial line stays for the next Fill.
    while ((eol = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, eol);
      buf.erase(0, eol + 1);
      // Accepts CRLF line ends as well.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Compared with the whole line, so "quit" with a trailing space goes to Execute and is
      // answered as an unknown command.
      if (line == "quit" || line == "exit") {
        close(fd);
        return;
      }
      const std::string answer = owner->Execute(line) + "\n";
      if (!net::SendAll(fd, stopFd[0], answer.data(), answer.size(), 2000)) {
        close(fd);
        return;
      }
    }
    // A minute without input ends the connection, as do a close by the peer, a stop and a full
    // buffer.
    if (r.Fill(60000) <= 0) break;
  }
  close(fd);
}

// The first word picks the branch, and the rest is read from the same stream. The answer starts
// with OK or ERR and has no newline; Serve adds it.
std::string ControlPort::Execute(const std::string& command) {
  Simulator* sim = impl_->sim;
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  if (verb.empty()) return "ERR empty command";
  if (verb == "help") {
    return "OK notice <ALARM id v|TERMREFRESH cam state|MOTIONDETECTION id [v]|DISKFULL s|TUARTDAT cam text|"
           "TSTARTVIDS id v> | raw <line> | drop [user] | silent on|off | tcpmedia pause|resume | "
           "udpmedia pause|resume | sessions | streams | ports | camera CAM CH <faults|lose|clock|resolution|"
           "codec|reference> ... | talkback CAM CH [wav FILE]";
  }
  if (verb == "ports") {
    return "OK control " + std::to_string(sim->ControlPort()) + " info " + std::to_string(sim->InfoPort()) +
           " dir " + std::to_string(sim->DirPort()) + " medialink " + std::to_string(sim->MediaLinkPort()) +
           " udp " + std::to_string(sim->UdpMediaPort());
  }
  if (verb == "notice") {
    std::string kind;
    in >> kind;
    int a = 0;
    int b = 0;
    // Stays -1 when the kind is unknown or an argument is missing: "ALARM 3" lacks its second
    // number, matches no later branch and ends in the usage answer. A negative result from the
    // simulator gives the same answer.
    int reached = -1;
    if (kind == "ALARM" && ReadInt(in, &a) && ReadInt(in, &b))
      reached = sim->RaiseAlarm(a, b);
    else if (kind == "TERMREFRESH" && ReadInt(in, &a) && ReadInt(in, &b))
      reached = sim->RaiseTermRefresh(a, b);
    else if (kind == "DISKFULL" && ReadInt(in, &a))
      reached = sim->RaiseDiskFull(a);
    else if (kind == "TSTARTVIDS" && ReadInt(in, &a) && ReadInt(in, &b))
      reached = sim->RaiseStartVids(a, b);
    else if (kind == "MOTIONDETECTION" && ReadInt(in, &a)) {
      // The second number is optional and decides which overload is called.
      reached = ReadInt(in, &b) ? sim->RaiseMotion(a, b) : sim->RaiseMotion(a);
    } else if (kind == "TUARTDAT" && ReadInt(in, &a)) {
      const std::string text = Rest(in);
      if (!text.empty()) reached = sim->RaiseUartData(a, text);
    }
    if (reached < 0)
      return "ERR usage: notice ALARM|TERMREFRESH|MOTIONDETECTION|DISKFULL|TUARTDAT|TSTARTVIDS ...";
    return "OK " + std::to_string(reached);
  }
  if (verb == "raw") {
    const std::string line = Rest(in);
    if (line.empty()) return "ERR usage: raw <line>";
    return "OK " + std::to_string(sim->RaiseRawNotice(line));
  }
  if (verb == "drop") {
    std::string user;
    in >> user;
    return "OK " + std::to_string(sim->DropControlLinks(user));
  }
  if (verb == "silent" || verb == "tcpmedia" || verb == "udpmedia") {
    std::string arg;
    in >> arg;
    // Both word pairs work for all three verbs, so "tcpmedia on" pauses the media just as
    // "tcpmedia pause" does.
    const bool on = arg == "on" || arg == "pause";
    const bool off = arg == "off" || arg == "resume";
    if (!on && !off) return "ERR usage: " + verb + (verb == "silent" ? " on|off" : " pause|resume");
    if (verb == "silent")
      sim->SetHeartbeatSilent(on);
    else if (verb == "tcpmedia")
      sim->SetTcpMediaPaused(on);
    else
      sim->SetUdpMediaPaused(on);
    return "OK";
  }
  if (verb == "camera") return CameraCommand(sim, in);
  if (verb == "talkback") return TalkbackCommand(sim, in);
  if (verb == "sessions") {
    std::string out = "OK";
    for (const SessionInfo& s : sim->Sessions()) {
      // One field per session, such as "3:-:out:up" for session 3 without a user name; the dash
      // keeps that part from being empty.
      out += " " + std::to_string(s.id) + ":" + (s.user.empty() ? "-" : s.user) + ":" +
             (s.loggedIn ? "in" : "out") + ":" + (s.connected ? "up" : "down");
    }
    return out;
  }
  if (verb == "streams") {
    std::string out = "OK";
    for (const StreamInfo& s : sim->Streams()) {
      // For example "5:udp:run:120:30": channel word, transport, state, packets, video frames. A
      // running stream shows "run" even if timedOut is set, and ":error" follows only when there
      // is an error text.
      out += " " + std::to_string(s.channelWord) + ":" + (s.overTcp ? "tcp" : "udp") + ":" +
             (s.running ? "run" : (s.timedOut ? "timeout" : "stop")) + ":" + std::to_string(s.packetsSent) +
             ":" + std::to_string(s.videoFrames) + (s.error.empty() ? "" : ":error");
    }
    return out;
  }
  return "ERR unknown command \"" + verb + "\" (try help)";
}

}  // namespace qorsim
