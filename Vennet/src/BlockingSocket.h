// Plain blocking IPv4 TCP socket for the one-exchange connections to a server's
// information and directory ports. Results are the socket layer's error numbers
// (platform/socket_errors.h): 0 on success; the socket is closed when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnsock {

// Extra results besides the socket layer's (positive) error numbers.
constexpr int kPeerClosed = -1;  // orderly shutdown by the peer
constexpr int kTimedOut = -2;    // nothing within the wait

enum WaitFor : unsigned { kReadable = 1, kWritable = 2 };

// Functions over a raw descriptor, for the readers that are handed one.
// Waits up to msec (< 0: without limit) for any of the requested conditions; returns the
// bits that are ready (0 on time-out), or -(error number) on failure.
int WaitFd(int fd, unsigned what, int64_t msec);
// Sends all bytes (no SIGPIPE); 0 or an error number.
int SendAllFd(int fd, const void* data, size_t length);
// One receive of at most length bytes after waiting up to msec for readability. got holds
// the bytes received; 0, kPeerClosed, kTimedOut or an error number.
int RecvSomeFd(int fd, void* data, size_t length, int64_t msec, size_t& got);
// Receives exactly length bytes, waiting up to msec before each receive; 0, kPeerClosed,
// kTimedOut or an error number.
int RecvExactFd(int fd, void* data, size_t length, int64_t msec);

class BlockingSocket {
 public:
  BlockingSocket() = default;
  explicit BlockingSocket(int fd) : fFd(fd) {}
  ~BlockingSocket() { Close(); }
  BlockingSocket(BlockingSocket&& other) noexcept : fFd(other.Release()) {}
  BlockingSocket& operator=(BlockingSocket&& other) noexcept;
  BlockingSocket(const BlockingSocket&) = delete;
  BlockingSocket& operator=(const BlockingSocket&) = delete;

  // Connects to a dotted IPv4 address; 0 or an error number (an unusable address gives the
  // layer's "invalid argument" number).
  int Connect(const char* ip, int32_t port);
  int SendAll(const void* data, size_t length) { return SendAllFd(fFd, data, length); }
  int RecvSome(void* data, size_t length, int64_t msec, size_t& got) {
    return RecvSomeFd(fFd, data, length, msec, got);
  }
  int RecvExact(void* data, size_t length, int64_t msec) { return RecvExactFd(fFd, data, length, msec); }
  int Wait(unsigned what, int64_t msec) { return WaitFd(fFd, what, msec); }
  int SetNonBlocking();

  bool IsOpen() const { return fFd >= 0; }
  int Fd() const { return fFd; }
  int Release() {
    const int fd = fFd;
    fFd = -1;
    return fd;
  }
  void Close();

 private:
  int fFd = -1;
};

}  // namespace vnsock
