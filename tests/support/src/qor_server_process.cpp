/*
 * Runs the server from a temporary directory that holds its configuration and output, and learns
 * its ports from the line it prints. Start has to succeed before Admin can be used, since that is
 * where adminPort is set. Admin opens a new TCP connection for each command, so calls share
 * nothing but the port.
 */
#include "testsupport/qor_server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "testsupport/process_stats.h"

namespace testsupport {

namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(20);
// Checked before each read, so the last chunk may carry an answer past it.
constexpr size_t kMaxAnswer = 1 << 20;

}  // namespace

QorServerProcess::QorServerProcess(std::string exe) : exe_(std::move(exe)) {}

QorServerProcess::~QorServerProcess() {
  Stop();
}

bool QorServerProcess::Start(const std::string& configJson, std::string* error) {
  const std::string config = dir_.File("server.json");
  if (dir_.Path().empty() || !WriteFile(config, configJson)) {
    *error = "qor-server: cannot write its configuration";
    return false;
  }
  ChildOptions options;
  options.argv = {exe_,           "--config",      config, "--bind", "127.0.0.1", "--control-port", "0",
                  "--info-port", "0",             "--admin-port", "0"};
  options.outputPath = dir_.File("server.out");
  // Kept apart from the output, so that error messages cannot break into the line with the ports.
  options.errorPath = dir_.File("server.err");
  std::string line;
  if (!child_.Start(options, error) || !child_.WaitForLine("control ", kReadyTimeout, &line, error)) return false;
  unsigned control = 0, info = 0, dir = 0, mediaLink = 0, udp = 0, admin = 0;
  // The line contains the marker, so strstr finds it, even behind other text. All six numbers must
  // be there: "control 41000 info 41001 dir 41002 medialink 41003 udp 41004 admin 41005" sets
  // controlPort to 41000 and adminPort to 41005.
  const char* ports = std::strstr(line.c_str(), "control ");
  if (std::sscanf(ports, "control %u info %u dir %u medialink %u udp %u admin %u", &control, &info, &dir,
                  &mediaLink, &udp, &admin) != 6) {
    *error = "qor-server did not report its ports: " + line;
    Stop();
    return false;
  }
  controlPort = static_cast<int>(control);
  adminPort = static_cast<int>(admin);
  return true;
}

void QorServerProcess::Stop() {
  child_.Stop(std::chrono::seconds(3));
}

double QorServerProcess::CpuSeconds() const {
  return ProcessCpuSeconds(child_.Pid());
}

std::string QorServerProcess::Admin(const std::string& command) const {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(adminPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  timeval patience{5, 0};  // a server that never answers does not hold the caller up for long
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string text = command + "\n";
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send; SIGPIPE would end
    // the calling program.
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
      char chunk[65536];
      ssize_t n;
      while (answer.find('\n') == std::string::npos && answer.size() < kMaxAnswer &&
             (n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
        answer.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  if (fd >= 0) close(fd);
  // Only the first line is returned: "OK\r\nmore" becomes "OK".
  if (const size_t eol = answer.find_first_of("\r\n"); eol != std::string::npos) answer.resize(eol);
  return answer;
}

}  // namespace testsupport
