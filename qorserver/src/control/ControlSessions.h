// The control port: one session per connection (login, channel assignment, stream start and
// stop, camera commands, serial data and talkback), and the notices the simulator raises to
// logged-in sessions. Sessions are kept after their end for inspection.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/Talkback.h"
#include "delivery/MediaLinks.h"
#include "delivery/StreamTable.h"
#include "info/AdminStore.h"
#include "protocol/VennetProto.h"
#include "qorserver/Simulator.h"
#include "server/StopSignal.h"

namespace qorsim {

struct Session {
  int id = 0;  // also the link id announced in SEVERNAME
  std::string peerAddress;
  uint16_t peerPort = 0;
  sockaddr_in peer{};

  std::mutex writeMu;  // guards fd and keeps each line whole on the wire
  int fd = -1;

  // Guarded by the session table's lock.
  int64_t loginTime = 0;
  std::string user;
  bool userKnown = false;
  bool loggedIn = false;
  bool connected = true;
  std::vector<std::string> lines;
  std::map<uint32_t, uint16_t> channels;  // CHANNEL accepted: word -> client port
  std::map<uint32_t, int> streamIds;      // word -> id announced in ACDPORT
};

// A logged-in session as the information port lists it.
struct LoginUser {
  std::string user;
  std::string peerAddress;
  int id = 0;
  int64_t loginTime = 0;
  uint16_t peerPort = 0;
};

class ControlSessions : public LinkOwners {
 public:
  ControlSessions(AdminStore& store, StreamTable& streams, MediaLinks& links, const StopSignal& stop)
      : store_(store), streams_(streams), links_(links), stop_(stop) {}

  // The ports ACTPORT and ACDPORT announce; set once they are bound.
  void SetAnnouncedPorts(uint16_t infoPort, uint16_t udpMediaPort);
  // Serves one control connection until it ends; owns fd.
  void Serve(int fd);

  // --- Notices and faults.
  int NextNoticeSeq() { return noticeSeq_.fetch_add(1) % 65536; }
  // Sends a line to every logged-in session (user "" = all); returns how many it reached.
  int Broadcast(const std::string& line, const std::string& user);
  // Shuts down the control links of a user (or every link); returns how many.
  int Drop(const std::string& user, bool everyUser);
  void SetHeartbeatSilent(bool silent) { heartbeatSilent_ = silent; }
  void MarkAllEnded();  // the simulator has stopped

  // --- Inspection. Lines are kept without CR LF.
  std::vector<SessionInfo> Infos() const;
  std::vector<std::string> Lines(int sessionId) const;
  std::vector<std::string> AllLines() const;
  std::vector<std::string> StartVidsAnswers() const;
  const Talkback& ReceivedTalkback() const { return talkback_; }
  std::vector<LoginUser> LoggedInUsers() const;

  // --- The TCP media link's owners.
  bool MayAttach(int linkId) override;
  void Attached(int linkId) override;

 private:
  // One command line as the handlers see it.
  struct Request {
    VennetProto::PROTO_BUF parsed{};
    std::string line;              // without CR LF
    std::vector<std::string> raw;  // parameters as sent, not cut to 63 characters
    std::string Param(size_t i) const { return i < raw.size() ? raw[i] : std::string(); }
    int Seq() const { return parsed.seqNum; }
  };

  // --- ControlCommands.cpp: the handler of each command.
  void HandleLine(Session& s, const std::string& line);
  void OnUser(Session& s, const Request& r);
  void OnPass(Session& s, const Request& r);
  void OnChannel(Session& s, const Request& r);
  void OnStart(Session& s, const Request& r);
  void OnPauseOrQuit(Session& s, const Request& r);
  void OnUartData(Session& s, const Request& r);
  void OnTalkback(Session& s, const Request& r);
  void OnCameraCommand(Session& s, const Request& r);

  bool SendTo(Session& s, const std::string& line);
  std::shared_ptr<Session> Find(int id) const;
  void EndSession(Session& s);

  AdminStore& store_;
  StreamTable& streams_;
  MediaLinks& links_;
  const StopSignal& stop_;
  std::atomic<uint16_t> infoPort_{0};
  std::atomic<uint16_t> udpPort_{0};
  std::atomic<int> noticeSeq_{1};
  std::atomic<int> nextStreamId_{1};
  std::atomic<bool> heartbeatSilent_{false};
  Talkback talkback_;

  mutable std::mutex mu_;  // guards the table and every session's fields marked so
  std::map<int, std::shared_ptr<Session>> sessions_;
  int nextSessionId_ = 1;
  std::vector<std::string> allLines_;
  std::vector<std::string> startVidsAnswers_;
};

}  // namespace qorsim
