// The qor-server program as a child process on free loopback ports, for benchmarks that must keep
// the server's CPU time out of their own (and for tests that want it in another process).
#pragma once

#include <chrono>
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/files.h"

namespace testsupport {

class QorServerProcess {
 public:
  // exe: the program (for instance $QOR_SERVER or the build's own).
  explicit QorServerProcess(std::string exe);
  ~QorServerProcess();  // stops it

  // Starts it with the JSON configuration text; ready once it printed its ports.
  bool Start(const std::string& configJson, std::string* error);
  void Stop();
  bool Running() { return child_.Running(); }

  // One script-port command, its one answer line (empty when none came).
  std::string Admin(const std::string& command) const;
  double CpuSeconds() const;
  ChildProcess& Child() { return child_; }

  int controlPort = 0;
  int adminPort = 0;

 private:
  std::string exe_;
  TempDir dir_{"qor-server"};
  ChildProcess child_;
};

}  // namespace testsupport
