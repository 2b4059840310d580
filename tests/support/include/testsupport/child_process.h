// A child program whose standard output and error go to files (a pipe nobody reads would stall a
// chatty server). It counts as ready once a line of its output holds a marker; every wait is
// bounded, and the child is stopped (SIGTERM, then SIGKILL) when the object goes. It also dies
// with the process that started it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up in PATH
  std::vector<std::pair<std::string, std::string>> env;  // added to this process's environment
  std::string workDir;     // empty: this process's
  std::string outputPath;  // standard output
  std::string errorPath;   // standard error; empty: into the output file
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // Stop
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const ChildOptions& options, std::string* error);

  // Waits until a whole line of the output holds marker and returns that line. False, with the
  // output's last lines in *error, when the child ended first or the time ran out.
  bool WaitForLine(const std::string& marker, std::chrono::milliseconds timeout, std::string* line,
                   std::string* error);
  // True once the child has ended within timeout (its status then in ExitStatus).
  bool WaitForExit(std::chrono::milliseconds timeout);

  bool Running();
  // The exit code, 128 + the signal that ended it, or -1 while it runs or after it had to be killed.
  int ExitStatus() const { return status_; }
  // SIGTERM, then SIGKILL after grace; the exit status as ExitStatus gives it.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  pid_t Pid() const { return pid_; }
  std::string Output() const;
  std::string Errors() const;  // the output when both go to one file
  // The last lines of both, for a failure message.
  std::string Tail(size_t lines = 8) const;

 private:
  void Reap(int waitStatus);

  ChildOptions options_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace testsupport
