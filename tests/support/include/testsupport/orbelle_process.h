// The orbelle program running headless against a Qor server, for tests and benchmarks: its
// rtspgw.xml, its arguments, the URL it prints, and the program as a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/child_process.h"

namespace testsupport {

struct GatewaySettings {
  uint16_t rtspPort = 0;  // 0: a free loopback port, filled in by GatewayXml
  uint16_t rtpPort = 0;
  std::string video = "h264";
  std::string audio = "none";
  int aacHz = 0;  // written when non-zero
  uint16_t serverPort = 0;
  std::string user = "admin";
  std::string password;
};

// The rtspgw.xml text of the settings (free loopback ports chosen for those left 0).
std::string GatewayXml(GatewaySettings* settings);

// A headless run with that configuration serving identifier; the serial bridge listens on no
// fixed port.
std::vector<std::string> HeadlessArgs(const std::string& configPath, int identifier);

// The URL of an "RTSP URL: rtsp://HOST:PORT/ID" line and its port; false when the line has none.
bool RtspUrlInLine(const std::string& line, std::string* url, int* port);

// The orbelle program in workDir, its output in orbelle.log there.
class OrbelleProcess {
 public:
  OrbelleProcess(const std::string& exe, const std::string& workDir, const std::vector<std::string>& args);

  // The URL of the "RTSP URL: " line; empty when the program ended or took too long.
  std::string WaitForUrl(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // True once it ended on its own within timeout (Status() then holds its exit status).
  bool WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) { return child_.WaitForExit(timeout); }

  std::string Log() const { return child_.Output() + error_; }
  // SIGTERM and wait; the exit status (-1 when it had to be killed).
  int Stop() { return child_.Stop(); }
  int Status() const { return child_.ExitStatus(); }
  pid_t Pid() const { return child_.Pid(); }
  bool Running() { return child_.Running(); }
  std::string Tail() const { return child_.Tail(); }

 private:
  ChildProcess child_;
  bool started_ = false;
  std::string error_;
};

}  // namespace testsupport
