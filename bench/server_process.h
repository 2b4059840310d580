// A qor-server child process on free loopback ports for the benchmarks: running the server
// as its own process keeps the benchmark process's CPU time the client's alone.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#ifndef QOR_SERVER_EXE
#define QOR_SERVER_EXE "qor-server"
#endif

namespace bench {

// The program to run: $QOR_SERVER, else the build's own qor-server.
// utime + stime of every thread of a process, in seconds (0 when it is gone).
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline const char* ServerExe() {
  const char* env = std::getenv("QOR_SERVER");
  return env != nullptr ? env : QOR_SERVER_EXE;
}

// One server with its script port (for inspection).
class ServerProcess {
 public:
  ~ServerProcess() { Stop(); }

  bool Start(const std::string& configPath, std::string* error) {
    int out[2];
    if (pipe(out) != 0) return Fail(error, "pipe");
    fPid = fork();
    if (fPid < 0) return Fail(error, "fork");
    if (fPid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(ServerExe(), ServerExe(), "--config", configPath.c_str(), "--bind", "127.0.0.1", "--control-port",
            "0", "--info-port", "0", "--admin-port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    const char* ports = got ? std::strstr(line, "control ") : nullptr;
    unsigned c = 0, i = 0, d = 0, m = 0, u = 0, a = 0;
    if (ports == nullptr || std::sscanf(ports, "control %u info %u dir %u medialink %u udp %u admin %u", &c,
                                        &i, &d, &m, &u, &a) != 6) {
      Stop();
      return Fail(error, std::string("qor-server did not report its ports (") + ServerExe() + ")");
    }
    controlPort = static_cast<int>(c);
    adminPort = static_cast<int>(a);
    return true;
  }

  void Stop() {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    int status = 0;
    waitpid(fPid, &status, 0);
    fPid = -1;
  }

  // One script-port command, one answer line.
  std::string Admin(const std::string& command) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(adminPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string line = command + "\n";
      if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
          answer.append(buf, static_cast<size_t>(n));
          if (answer.find('\n') != std::string::npos) break;
        }
      }
    }
    close(fd);
    if (const auto eol = answer.find_first_of("\r\n"); eol != std::string::npos) answer.resize(eol);
    return answer;
  }

  // utime + stime of the server process, in seconds.
  double CpuSeconds() const { return ProcessCpuSeconds(fPid); }

  int controlPort = 0;
  int adminPort = 0;

 private:
  static bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
  }
  pid_t fPid = -1;
};

}  // namespace bench
