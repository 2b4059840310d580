// The threads that replace silent TCP media links. Each pauses between its steps in a way
// that a stop request cuts short; the facade stops and joins them all before it goes, so
// none of them ever reaches a facade that no longer exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class LinkReconnects {
 public:
  using Job = std::function<void(const std::stop_token&)>;

  LinkReconnects() = default;
  ~LinkReconnects();  // StopAll
  LinkReconnects(const LinkReconnects&) = delete;
  LinkReconnects& operator=(const LinkReconnects&) = delete;

  // Runs job on a thread of its own; false (nothing runs) once StopAll has been called.
  bool Start(Job job);
  // Asks every thread to stop, joins them and refuses later starts.
  void StopAll();
  // Waits msec unless stop is requested first; false when it was.
  static bool Pause(const std::stop_token& stop, int64_t msec);

 private:
  struct Runner {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  std::mutex fLock;
  bool fClosed = false;
  std::list<Runner> fRunners;
};
