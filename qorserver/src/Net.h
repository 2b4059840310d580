// Small socket helpers for the simulator: listening sockets, waits that end on a stop signal,
// exact reads with time-outs. Plain POSIX; nothing here is shared with the client's runtime.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace qorsim::net {

// A listening TCP socket on address:port (port 0 = any free port). -1 and *error on failure.
int Listen(const std::string& address, uint16_t port, std::string* error);
int BindUdp(const std::string& address, uint16_t port, std::string* error);
uint16_t LocalPort(int fd);
bool ParseAddress(const std::string& address, uint16_t port, sockaddr_in* out);
std::string AddressText(const sockaddr_in& addr);

// Waits until fd is readable (or writable), the stop fd fires, or timeoutMs passes.
// 1 ready, 0 time-out, -1 stopped or error.
int WaitReadable(int fd, int stopFd, int timeoutMs);
int WaitWritable(int fd, int stopFd, int timeoutMs);

// Sends all bytes, waiting up to timeoutMs per blocked step. False on error, time-out or stop.
bool SendAll(int fd, int stopFd, const void* data, size_t length, int timeoutMs);

// Buffered reading from one connection.
class Reader {
 public:
  Reader(int fd, int stopFd, size_t maxBuffered) : fd_(fd), stopFd_(stopFd), max_(maxBuffered) {}
  // Reads what is available (waiting up to timeoutMs). 1 got bytes, 0 time-out, -1 closed/error/stop/full.
  int Fill(int timeoutMs);
  // Waits for n buffered bytes and takes them. False on time-out, close or stop.
  bool ReadExact(size_t n, std::string* out, int timeoutMs);
  std::string& Buffer() { return buf_; }

 private:
  int fd_;
  int stopFd_;
  size_t max_;
  std::string buf_;
};

}  // namespace qorsim::net
