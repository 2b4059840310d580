/*
 * Runs jobs on threads of their own, tracked in fRunners under fLock; a later Start joins the
 * finished ones and StopAll joins the rest.
 */
#include "LinkReconnects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <utility>

LinkReconnects::~LinkReconnects() {
  StopAll();
}

bool LinkReconnects::Start(Job job) {
  std::list<Runner> finished;
  {
    std::lock_guard<std::mutex> g(fLock);
    if (fClosed) return false;
    for (auto it = fRunners.begin(); it != fRunners.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), fRunners, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    fRunners.push_back(Runner{done, std::jthread([job = std::move(job), done](std::stop_token stop) {
                                job(stop);
                                done->store(true);
                              })});
  }
  return true;  // the finished ones are joined here, outside the lock
}

void LinkReconnects::StopAll() {
  std::list<Runner> runners;
  {
    std::lock_guard<std::mutex> g(fLock);
    fClosed = true;
    runners.swap(fRunners);
  }
  // Asking all of them before the first join lets the threads wind down side by side instead of
  // one after another.
  for (Runner& r : runners) r.thread.request_stop();
  runners.clear();  // joins
}

bool LinkReconnects::Pause(const std::stop_token& stop, int64_t msec) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(m);
  // The constant false predicate ignores spurious wake-ups: just the timeout or a stop request
  // ends the wait.
  cv.wait_for(lock, stop, std::chrono::milliseconds(msec), [] { return false; });
  return !stop.stop_requested();
}
