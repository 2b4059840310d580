/*
 * Runs a program as a forked child whose output goes to files, and follows it by polling those
 * files and waitpid. Running collects an ended child without blocking and hands its wait status to
 * Reap; WaitForExit, WaitForLine and Stop all build on it. A pid_ above 0 means a child not yet
 * collected, and status_ is -1 until there is a result. The output stays readable after the child
 * has ended.
 */
#include "testsupport/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testsupport/files.h"

namespace testsupport {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

ChildProcess::~ChildProcess() {
  Stop();
}

bool ChildProcess::Start(const ChildOptions& options, std::string* error) {
  if (pid_ > 0 || options.argv.empty() || options.outputPath.empty()) {
    *error = "child process: already running, or no program or output file";
    return false;
  }
  // The argv pointers below point into the strings of this copy, and Output, Errors and Tail go on
  // using its paths after the child has ended.
  options_ = options;
  status_ = -1;
  std::vector<char*> argv;
  for (const std::string& a : options_.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    *error = options_.argv[0] + ": fork failed";
    return false;
  }
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after the prctl call; had it died before,
    // the child would already have another parent and would never be told.
    if (getppid() != parent) _exit(126);
    if (!options_.workDir.empty() && chdir(options_.workDir.c_str()) != 0) _exit(126);
    const int out = open(options_.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = options_.errorPath.empty() ? out : open(options_.errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (const auto& [name, value] : options_.env) setenv(name.c_str(), value.c_str(), 1);
    // The parent may block signals for its own sigwait; the child starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. Start returns true in the parent all the same, so a missing
    // program shows as exit status 127, a failed setup step above as 126.
    _exit(127);
  }
  return true;
}

// Exit code 3 gives 3, death by SIGKILL (9) gives 137. Clearing pid_ keeps later calls from
// signalling a number the kernel may have given to another process.
void ChildProcess::Reap(int waitStatus) {
  pid_ = -1;
  status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int waitStatus = 0;
  if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) Reap(waitStatus);
  return pid_ > 0;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  return WaitUntil([this] { return !Running(); }, timeout);
}

bool ChildProcess::WaitForLine(const std::string& marker, std::chrono::milliseconds timeout, std::string* line,
                               std::string* error) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string out = Output();
    const size_t at = out.find(marker);
    const size_t eol = at == std::string::npos ? std::string::npos : out.find('\n', at);
    // A marker counts only once its line is complete, so the caller never gets half a line.
    if (eol != std::string::npos) {
      const size_t bol = out.rfind('\n', at);
      const size_t from = bol == std::string::npos ? 0 : bol + 1;
      *line = out.substr(from, eol - from);
      return true;
    }
    if (!Running()) {
      *error = options_.argv[0] + " ended (status " + std::to_string(status_) + ") before it printed \"" + marker +
               "\":\n" + Tail();
      return false;
    }
    if (std::chrono::steady_clock::now() >= end) {
      *error = options_.argv[0] + " did not print \"" + marker + "\" in time:\n" + Tail();
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  if (WaitForExit(grace)) return status_;
  // SIGKILL cannot be caught, so the wait may block. The status becomes -1, not the 137 that Reap
  // would give.
  kill(pid_, SIGKILL);
  int waitStatus = 0;
  waitpid(pid_, &waitStatus, 0);
  pid_ = -1;
  status_ = -1;
  return status_;
}

std::string ChildProcess::Output() const {
  return ReadFile(options_.outputPath);
}

std::string ChildProcess::Errors() const {
  return options_.errorPath.empty() ? Output() : ReadFile(options_.errorPath);
}

std::string ChildProcess::Tail(size_t lines) const {
  if (options_.errorPath.empty()) return LastLines(Output(), lines);
  return LastLines(Errors(), lines) + LastLines(Output(), lines);
}

}  // namespace testsupport
