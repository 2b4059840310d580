// The accept thread's work: every connection accepted on a listening port is served by that
// port's handler on a thread of its own, so a misbehaving client only stalls its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/StopSignal.h"

namespace qorsim {

class ConnectionThreads {
 public:
  using Handler = std::function<void(int fd)>;
  struct Listener {
    int fd;
    Handler serve;  // owns the connection's fd from then on
  };

  ~ConnectionThreads() { JoinAll(); }

  // Accepts on every listener until stop fires.
  void AcceptLoop(const std::vector<Listener>& listeners, const StopSignal& stop);
  // Joins every connection thread (they end on the stop signal).
  void JoinAll() { Reap(true); }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void Spawn(const Handler& serve, int fd);
  void Reap(bool all);

  std::mutex mu_;  // guards workers_
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace qorsim
