/*
 * Runs one poll loop over the listening sockets and gives each accepted connection a thread,
 * tracked in workers_. A worker sets done as its last act, and Reap later joins it and frees its
 * entry.
 */
#include "server/ConnectionThreads.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qorsim {

namespace {
constexpr size_t kMaxConnectionThreads = 256;  // bounds what a flood of connections can cost
}

void ConnectionThreads::AcceptLoop(const std::vector<Listener>& listeners, const StopSignal& stop) {
  std::vector<pollfd> fds;
  for (const Listener& l : listeners) fds.push_back({l.fd, POLLIN, 0});
  fds.push_back({stop.fd, POLLIN, 0});
  // The stop descriptor comes last, so fds[i] and listeners[i] belong together for every i below
  // stopAt.
  const size_t stopAt = listeners.size();
  while (stop.running) {
    // The time-out lets an idle loop recheck running and reap finished threads.
    const int n = poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) break;
    if (fds[stopAt].revents & POLLIN) break;
    // After EINTR n is -1 and revents may be left over from an earlier round, so no listener is
    // looked at.
    for (size_t i = 0; i < stopAt && n > 0; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      Spawn(listeners[i].serve, fd);
    }
    Reap(false);
  }
}

void ConnectionThreads::Spawn(const Handler& serve, int fd) {
  // Runs before the lock is taken, because Reap locks mu_ itself and the mutex is not recursive.
  Reap(false);
  std::lock_guard<std::mutex> lock(mu_);
  if (workers_.size() >= kMaxConnectionThreads) {
    close(fd);
    return;
  }
  auto w = std::make_unique<Worker>();
  Worker* raw = w.get();
  // raw stays valid because the Worker lives on the heap and Reap joins the thread before
  // destroying it.
  w->thread = std::thread([serve, fd, raw] {
    serve(fd);
    raw->done = true;
  });
  workers_.push_back(std::move(w));
}

void ConnectionThreads::Reap(bool all) {
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock, so a slow handler does not hold up others that need mu_.
  for (auto& w : finished) {
    if (w->thread.joinable()) w->thread.join();
  }
}

}  // namespace qorsim
