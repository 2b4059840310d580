// Stands in for periodic multimedia timers: a thread that calls a function at absolute
// CLOCK_MONOTONIC deadlines (start + n * period), so a slow tick does not shift later ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

class PeriodicTimer {
 public:
  PeriodicTimer();
  ~PeriodicTimer();  // stops the timer
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Starts ticking every periodMs, the first tick one period from now. False when periodMs is
  // not positive, the timer already runs, or no thread could be made.
  bool Start(int periodMs, std::function<void()> tick);
  // Waits for a running tick to end; no tick starts afterwards. Takes up to one period. From
  // inside a tick the thread is let go and ends when that tick returns.
  void Stop();
  // Takes effect from the next deadline, which is then one new period after the last one.
  // False when periodMs is not positive.
  bool SetPeriod(int periodMs);
  int Period() const;
  bool Running() const;
  // Deadlines that had already passed when a tick ended; they are skipped rather than run
  // back to back.
  uint64_t MissedTicks() const;

 private:
  struct Shared;  // what the thread uses, kept alive by it even if the timer goes first
  static void Run(const std::shared_ptr<Shared>& shared);

  mutable std::mutex lock_;  // guards shared_ and thread_
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace plat
