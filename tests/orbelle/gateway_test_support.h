// Test-side helpers for the gateway: a plain RTSP client over a loopback socket, free ports, a
// running orbelle program, and the burnt-in numbers of decoded pictures.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../qorserver/src/media/TestPattern.h"
#include "../qorserver/camera_test_support.h"
#include "../qorserver/sim_test_support.h"

namespace gwtest {

using Bytes = std::vector<uint8_t>;

inline std::string ReadText(const std::string& path) {
  const camtest::Bytes bytes = camtest::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

using camtest::TempDir;

// A port nobody listens on right now (TCP or UDP).
inline uint16_t FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A loopback UDP socket on a free port, with room for a burst of RTP packets.
struct UdpSocket : simtest::Udp {
  UdpSocket() {
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  // Every datagram that arrives within ms.
  std::vector<std::string> Collect(int ms) const {
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      std::string d = Recv(20);
      if (!d.empty()) out.push_back(std::move(d));
    }
    return out;
  }
};

// A plain RTSP client: one TCP connection, requests sent as given, replies read whole.
class RtspClient {
 public:
  explicit RtspClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~RtspClient() { Close(); }
  RtspClient(const RtspClient&) = delete;
  RtspClient& operator=(const RtspClient&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void SendRaw(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // One reply (head and Content-Length body); empty when none came within timeoutMs.
  std::string Reply(int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      const size_t head = buffer_.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t total = head + 4;
        const size_t cl = buffer_.find("Content-Length: ");
        if (cl != std::string::npos && cl < head) total += std::strtoul(buffer_.c_str() + cl + 16, nullptr, 10);
        if (buffer_.size() >= total) {
          std::string reply = buffer_.substr(0, total);
          buffer_.erase(0, total);
          return reply;
        }
      }
      if (!ReadSome(end)) return {};
    }
  }

  std::string Request(const std::string& request, int timeoutMs = 3000) {
    SendRaw(request);
    return Reply(timeoutMs);
  }

  // True when the server closed the connection within timeoutMs (buffered replies ignored).
  bool ClosedByServer(int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return true;
      buffer_.append(buf, static_cast<size_t>(n));
    }
    return false;
  }
  const std::string& Buffered() const { return buffer_; }

  // Interleaved frames ("$", channel, length) that arrive within ms: (channel, packet).
  std::vector<std::pair<int, std::string>> CollectInterleaved(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<std::pair<int, std::string>> out;
    while (std::chrono::steady_clock::now() < end) {
      while (buffer_.size() >= 4 && buffer_[0] == '$') {
        const size_t length = (static_cast<uint8_t>(buffer_[2]) << 8) | static_cast<uint8_t>(buffer_[3]);
        if (buffer_.size() < 4 + length) break;
        out.emplace_back(static_cast<uint8_t>(buffer_[1]), buffer_.substr(4, length));
        buffer_.erase(0, 4 + length);
      }
      if (!ReadSome(std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))) continue;
    }
    return out;
  }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[8192];
    const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

inline std::string Setup(RtspClient& c, const std::string& url, int cseq, const std::string& transport) {
  return c.Request("SETUP " + url + "/track0 RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nTransport: " +
                   transport + "\r\n\r\n");
}

inline std::string Play(RtspClient& c, const std::string& url, int cseq) {
  return c.Request("PLAY " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nSession: 1234\r\n\r\n");
}

// RTP header fields.
inline int PayloadType(const std::string& packet) { return packet.size() >= 12 ? (packet[1] & 0x7F) : -1; }
inline bool Marker(const std::string& packet) { return packet.size() >= 12 && (packet[1] & 0x80) != 0; }
inline uint16_t Sequence(const std::string& packet) {
  return static_cast<uint16_t>((static_cast<uint8_t>(packet[2]) << 8) | static_cast<uint8_t>(packet[3]));
}

using camtest::Run;

// The burnt-in number of every width x height gray picture in file; -1 for one that cannot be read.
inline std::vector<int64_t> PictureNumbers(const std::string& file, int width, int height) {
  const std::string pixels = ReadText(file);
  const size_t size = static_cast<size_t>(width) * height;
  std::vector<int64_t> out;
  for (size_t at = 0; at + size <= pixels.size(); at += size) {
    uint32_t n = 0;
    const auto* y = reinterpret_cast<const uint8_t*>(pixels.data() + at);
    out.push_back(qorsim::ReadTestPatternNumber(y, width, width, height, &n) ? int64_t{n} : -1);
  }
  return out;
}

// The orbelle program running headless with its output in a log file; stopped with SIGTERM.
class OrbelleProcess {
 public:
  OrbelleProcess(const std::string& exe, const std::string& workDir, const std::vector<std::string>& args)
      : log_(workDir + "/orbelle.log") {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(workDir.c_str()) != 0) _exit(126);
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(exe.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  ~OrbelleProcess() { Stop(); }

  // Waits for the "RTSP URL: " line; the URL, or empty when the program ended or took too long.
  std::string WaitForUrl(int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      const std::string log = Log();
      const size_t at = log.find("RTSP URL: ");
      if (at != std::string::npos && log.find('\n', at) != std::string::npos)
        return log.substr(at + 10, log.find('\n', at) - at - 10);
      if (Exited()) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  std::string Log() const { return ReadText(log_); }

  // SIGTERM and wait; the exit status (-1 when it had to be killed).
  int Stop(int timeoutMs = 10000) {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end && !Exited()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      status_ = -1;
    }
    return status_;
  }

  // Ended on its own (status then valid).
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  int Status() const { return status_; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace gwtest
