// What the control port does with each command line. A new command gets a handler here and a
// case in HandleLine.
#include <arpa/inet.h>

#include <algorithm>
#include <ctime>

#include "ProtoLines.h"
#include "Wire.h"
#include "control/ControlSessions.h"

namespace qorsim {

namespace P = VennetProto;

namespace {

constexpr size_t kMaxKeptAllLines = kMaxKeptLines * 10;

// Commands a camera answers: the simulator answers for it with TCONFIG.
bool IsCameraCommand(int cmd) {
  switch (cmd) {
    case P::TALARM:
    case P::TMOTIONDETECTION:
    case P::TREADCONFIG:
    case P::TSETID:
    case P::TAUTH:
    case P::TPORT:
    case P::TADDSTR:
    case P::TSTARTVIDT:
    case P::TCAMC:
    case P::TIOC:
    case P::TSETTVIDPARAM:
    case P::TSETSVIDPARAM:
    case P::TREBOOT:
    case P::TSETSERVERIP:
    case P::TQOSC:
    case P::TQUIT:
    case P::TTSYNCREQ:
    case P::TTSYNCRES:
    case P::SCONFIG:
    case P::SREADCONFIG:
      return true;
    default:
      return false;
  }
}

// The escaped parameters from the second on (the first names the camera or channel), unescaped.
std::vector<std::string> UnescapedParams(const std::vector<std::string>& raw) {
  std::vector<std::string> params;
  for (size_t i = 1; i < raw.size(); ++i) params.push_back(wire::Unescape(raw[i]));
  return params;
}

std::string UnescapedData(const std::vector<std::string>& raw) {
  std::string bytes;
  for (const std::string& p : UnescapedParams(raw)) bytes += p;
  return bytes;
}

}  // namespace

void ControlSessions::HandleLine(Session& s, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (s.lines.size() < kMaxKeptLines) s.lines.push_back(line);
    if (allLines_.size() < kMaxKeptAllLines) allLines_.push_back(line);
  }
  Request r;
  r.line = line;
  const std::string withEnd = line + "\r\n";
  if (P::ProtoParseLine(withEnd.data(), static_cast<int>(withEnd.size()), &r.parsed) < 0) return;
  if (r.parsed.type == 1) {
    if (r.parsed.retCode == 11) {  // "600": the answer to a TSTARTVIDS notice
      std::lock_guard<std::mutex> lock(mu_);
      startVidsAnswers_.push_back(line);
    }
    return;
  }
  r.raw = RawParams(line);
  const int cmd = r.parsed.cmd;
  if (cmd == P::INVALID) {
    // An unknown keyword still names its sequence number; answer under it.
    const std::vector<std::string> t = Tokens(line);
    SendTo(s, ReplyLine(k500, t.size() > 1 ? std::max(0, ToInt(t[1], 0)) : 0));
    return;
  }
  if (cmd == P::USER) return OnUser(s, r);
  if (cmd == P::PASS) return OnPass(s, r);
  bool loggedIn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    loggedIn = s.loggedIn;
  }
  if (!loggedIn) {
    SendTo(s, ReplyLine(k530, r.Seq()));
    return;
  }
  switch (cmd) {
    case P::CHB:
      if (!heartbeatSilent_) SendTo(s, ReplyLine(k200, r.Seq()));
      return;
    case P::CHANNEL:
      return OnChannel(s, r);
    case P::START:
      return OnStart(s, r);
    case P::PAUSE:
    case P::QUIT:
      return OnPauseOrQuit(s, r);
    case P::TUARTDAT:
      return OnUartData(s, r);
    case P::TAUDDAT:
      return OnTalkback(s, r);
    default:
      break;
  }
  if (IsCameraCommand(cmd)) return OnCameraCommand(s, r);
  SendTo(s, ReplyLine(k502, r.Seq()));
}

void ControlSessions::OnUser(Session& s, const Request& r) {
  const std::string name = r.Param(0);
  const bool known = store_.KnowsUser(name);
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.user = name;
    s.userKnown = known;
    s.loggedIn = false;
  }
  SendTo(s, ReplyLine(known ? k331 : k530, r.Seq()));
}

void ControlSessions::OnPass(Session& s, const Request& r) {
  std::string user;
  bool known;
  {
    std::lock_guard<std::mutex> lock(mu_);
    user = s.user;
    known = s.userKnown;
  }
  if (!known) {
    SendTo(s, ReplyLine(k530, r.Seq()));
    return;
  }
  if (!store_.CheckPassword(user, r.Param(0))) {
    SendTo(s, ReplyLine(k431, r.Seq()));
    return;
  }
  // The client reads its info port and link id from these notices while it waits for 230.
  SendTo(s, CommandLine(P::ACTPORT, NextNoticeSeq(), std::to_string(infoPort_)));
  SendTo(s, CommandLine(P::SEVERNAME, NextNoticeSeq(), std::to_string(s.id)));
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.loggedIn = true;
    s.loginTime = static_cast<int64_t>(time(nullptr));
  }
  SendTo(s, ReplyLine(k230, r.Seq()));
}

// "CHANNEL seq, <channel word> port <p>": port 0 asks for the TCP media link.
void ControlSessions::OnChannel(Session& s, const Request& r) {
  const int word = ToInt(r.Param(0));
  const int port = ToInt(r.raw.empty() ? std::string() : r.raw.back());
  if (r.raw.size() < 3 || r.Param(1) != "port" || word < 0 || port < 0 || port > 65535) {
    SendTo(s, ReplyLine(k501, r.Seq()));
    return;
  }
  const uint32_t w = static_cast<uint32_t>(word);
  if (!streams_.HasChannel(w)) {
    SendTo(s, ReplyLine(k421, r.Seq()));
    return;
  }
  const int streamId = nextStreamId_++;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.channels[w] = static_cast<uint16_t>(port);
    s.streamIds[w] = streamId;
  }
  SendTo(s, CommandLine(P::ACDPORT, NextNoticeSeq(),
                        std::to_string(streamId) + " " + std::to_string(w & 0xFFFF) + " " +
                            std::to_string(udpPort_)));
  SendTo(s, ReplyLine(k200, r.Seq()));
}

void ControlSessions::OnStart(Session& s, const Request& r) {
  const int word = ToInt(r.Param(0));
  StreamTable::StartRequest start;
  bool assigned = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = word >= 0 ? s.channels.find(static_cast<uint32_t>(word)) : s.channels.end();
    if (it != s.channels.end()) {
      assigned = true;
      start.sessionId = s.id;
      start.word = it->first;
      start.streamId = s.streamIds[it->first];
      start.overTcp = it->second == 0;
      start.dest = s.peer;
      start.dest.sin_port = htons(it->second);
    }
  }
  const bool ok = assigned && streams_.Start(start);
  SendTo(s, ReplyLine(ok ? k200 : k421, r.Seq()));
}

void ControlSessions::OnPauseOrQuit(Session& s, const Request& r) {
  const uint32_t w = static_cast<uint32_t>(ToInt(r.Param(0)));
  streams_.Stop(s.id, w);
  if (r.parsed.cmd == P::QUIT) {
    std::lock_guard<std::mutex> lock(mu_);
    s.channels.erase(w);
  }
  SendTo(s, ReplyLine(k200, r.Seq()));
}

// Serial data is echoed back as the camera's answer, in pieces the client's parser keeps whole.
void ControlSessions::OnUartData(Session& s, const Request& r) {
  for (const std::string& piece : wire::EscapePieces(UnescapedData(r.raw), 63)) {
    SendTo(s, CommandLine(P::TUARTDAT, NextNoticeSeq(), r.Param(0) + " " + piece));
  }
}

// "TAUDDAT seq, <channel word> <escaped frame>...": talkback gets no reply.
void ControlSessions::OnTalkback(Session&, const Request& r) {
  talkback_.Receive(static_cast<uint32_t>(ToInt(r.Param(0), 0)), UnescapedParams(r.raw));
}

void ControlSessions::OnCameraCommand(Session& s, const Request& r) {
  const bool found = store_.HasCamera(ToInt(r.Param(0), 0));
  // More than two parameters: the client hands the line to its ack callback with p0.
  SendTo(s, CommandLine(P::TCONFIG, r.Seq(),
                        (r.Param(0).empty() ? std::string("0") : r.Param(0)) + " " +
                            P::PROTO_CMD_STR[r.parsed.cmd] + (found ? " OK" : " NOCAMERA")));
}

}  // namespace qorsim
