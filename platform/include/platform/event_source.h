// One-shot socket readiness notifications with caller-chosen ids (epoll, EPOLLONESHOT).
// After a descriptor is reported it stays disarmed until Rearm/Watch is called again.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

enum : uint32_t {
  kReadinessRead = 0x1,   // readable, peer closed, incoming connection
  kReadinessWrite = 0x2,  // writable, connect completed
};

struct Readiness {
  int fd = -1;
  uint32_t id = 0;
  uint32_t mask = 0;  // always kReadinessRead: users only learn "something happened"
};

class EventSource {
 public:
  EventSource();
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  bool Valid() const;  // the epoll set was created

  // Arm a one-shot notification for fd reporting id. An empty mask watches no readiness
  // class, though a hang-up or error still reports (epoll always delivers those).
  // Returns 0 or an errno value.
  int Watch(int fd, uint32_t id, uint32_t mask);
  int Rearm(int fd, uint32_t id, uint32_t mask);  // same call, for later re-arms
  void Forget(int fd);                            // closing the fd ends notifications

  // Blocks until an armed descriptor is ready (timeoutMsec < 0: without limit). Returns
  // 0 with *out filled, EINTR when interrupted or woken by Wake(), ETIMEDOUT on time-out.
  int Wait(Readiness* out, int timeoutMsec);

  // Makes a blocked (or the next) Wait return EINTR; used at shut-down.
  void Wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
