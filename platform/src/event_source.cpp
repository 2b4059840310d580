#include "platform/event_source.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace plat {

namespace {

// The wake-up eventfd is told apart from sockets by a data word no socket can carry.
constexpr uint64_t kWakeToken = ~uint64_t{0};

// Reports fetched per epoll_wait. Each is already disarmed (one-shot), so handing them
// out one per Wait is safe; a small batch saves system calls under load.
constexpr int kBatch = 32;

uint64_t Pack(int fd, uint32_t id) {
  return (uint64_t{id} << 32) | static_cast<uint32_t>(fd);
}

uint32_t EventsFor(uint32_t mask) {
  uint32_t events = EPOLLONESHOT;
  if (mask & kReadinessRead) events |= EPOLLIN | EPOLLRDHUP;
  if (mask & kReadinessWrite) events |= EPOLLOUT;
  // EPOLLHUP and EPOLLERR are always reported by the kernel, even with no other bit.
  return events;
}

}  // namespace

struct EventSource::Impl {
  int epfd = -1;
  int wakefd = -1;
  std::mutex waitLock;  // guards the batch below; Wait is normally called by one thread
  epoll_event batch[kBatch] = {};
  int batchCount = 0;
  int batchNext = 0;

  int Control(int op, int fd, uint32_t id, uint32_t mask) {
    epoll_event ev{};
    ev.events = EventsFor(mask);
    ev.data.u64 = Pack(fd, id);
    return ::epoll_ctl(epfd, op, fd, &ev);
  }

  // ADD or MOD, whichever the kernel's current state needs; `preferModify` picks the
  // first try so the common case costs one call.
  int Arm(int fd, uint32_t id, uint32_t mask, bool preferModify) {
    if (epfd < 0) return EBADF;
    if (fd < 0) return EBADF;
    const int first = preferModify ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    const int second = preferModify ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (Control(first, fd, id, mask) == 0) return 0;
    int err = errno;
    if ((first == EPOLL_CTL_MOD && err == ENOENT) || (first == EPOLL_CTL_ADD && err == EEXIST)) {
      if (Control(second, fd, id, mask) == 0) return 0;
      err = errno;
    }
    return err;
  }

  void DrainWake() {
    uint64_t value = 0;
    while (::read(wakefd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
  }
};

EventSource::EventSource() : impl_(std::make_unique<Impl>()) {
  impl_->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  impl_->wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->epfd >= 0 && impl_->wakefd >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered: stays reported until drained
    ev.data.u64 = kWakeToken;
    if (::epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, impl_->wakefd, &ev) != 0) {
      ::close(impl_->wakefd);
      impl_->wakefd = -1;
    }
  }
}

EventSource::~EventSource() {
  if (impl_->wakefd >= 0) ::close(impl_->wakefd);
  if (impl_->epfd >= 0) ::close(impl_->epfd);
}

bool EventSource::Valid() const {
  return impl_->epfd >= 0 && impl_->wakefd >= 0;
}

int EventSource::Watch(int fd, uint32_t id, uint32_t mask) {
  // A fresh descriptor is not in the set yet; a reused context's descriptor may be.
  return impl_->Arm(fd, id, mask, /*preferModify=*/false);
}

int EventSource::Rearm(int fd, uint32_t id, uint32_t mask) {
  return impl_->Arm(fd, id, mask, /*preferModify=*/true);
}

void EventSource::Forget(int fd) {
  // Closing the descriptor removes it from the set unless it was duplicated; removing it
  // here keeps a duplicate from reporting under a stale id.
  if (impl_->epfd >= 0 && fd >= 0) {
    epoll_event ev{};
    (void)::epoll_ctl(impl_->epfd, EPOLL_CTL_DEL, fd, &ev);
  }
}

int EventSource::Wait(Readiness* out, int timeoutMsec) {
  if (out == nullptr) return EINVAL;
  if (!Valid()) return EBADF;
  std::lock_guard<std::mutex> guard(impl_->waitLock);
  if (impl_->batchNext >= impl_->batchCount) {
    impl_->batchNext = 0;
    impl_->batchCount = 0;
    const int n = ::epoll_wait(impl_->epfd, impl_->batch, kBatch, timeoutMsec < 0 ? -1 : timeoutMsec);
    if (n < 0) return errno;  // EINTR for a signal
    if (n == 0) return ETIMEDOUT;
    impl_->batchCount = n;
  }
  const epoll_event& ev = impl_->batch[impl_->batchNext++];
  if (ev.data.u64 == kWakeToken) {
    impl_->DrainWake();
    return EINTR;
  }
  out->fd = static_cast<int>(static_cast<uint32_t>(ev.data.u64 & 0xFFFFFFFFu));
  out->id = static_cast<uint32_t>(ev.data.u64 >> 32);
  out->mask = kReadinessRead;
  return 0;
}

void EventSource::Wake() {
  if (impl_->wakefd < 0) return;
  const uint64_t one = 1;
  // The counter saturating (EAGAIN) still leaves the descriptor readable: nothing lost.
  (void)!::write(impl_->wakefd, &one, sizeof one);
}

}  // namespace plat
