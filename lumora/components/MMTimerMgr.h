// Process-wide periodic ticks for components: slot 0 serves every receiver, slot 1 every audio
// decoder. A manager ticks its registered components in registration order, under its lock,
// from a periodic timer thread (absolute deadlines, no drift) or, once the timer-thread switch is
// set, from a plain thread that sleeps 10 ms between ticks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/periodic_timer.h"

class CMediaComponent;

class MMTimerMgr {
 public:
  static constexpr int kSlots = 2;

  // The manager of a slot, made on first use with periodMs; an existing one takes periodMs
  // (periodic timers only). Components keep the reference while they are registered.
  static std::shared_ptr<MMTimerMgr> Get(int index, int periodMs);
  // Ends the ticks of every manager made so far and empties the slots (engine shut-down). A
  // manager lives on, without ticks, while a component still holds it.
  static void DestroyAll();
  // 0: periodic timers (engine start-up). 1: threads; on the change from 0 the slots are
  // emptied, managers already made keep serving their components until DestroyAll.
  static void SetTimerThreadSwitch(int value);
  static int TimerThreadSwitch();

  ~MMTimerMgr();
  MMTimerMgr(const MMTimerMgr&) = delete;
  MMTimerMgr& operator=(const MMTimerMgr&) = delete;

  void Register(CMediaComponent* component);    // once; waits for a running tick; not after DestroyAll
  void Unregister(CMediaComponent* component);  // waits for a running tick
  int Period() const;

 private:
  MMTimerMgr(int index, int periodMs, bool useThread);

  void Shutdown();  // stops ticking for good, empties the list

  void StartTimer();  // logs when no timer could be made
  void ChangePeriod(int periodMs);
  void TickAll();
  void ThreadLoop();

  const int m_index;
  const bool m_useThread;
  std::atomic<int> m_period;
  // Held while ticks run; recursive so a tick may register or unregister on its own manager.
  std::recursive_mutex m_lock;
  std::vector<CMediaComponent*> m_components;
  bool m_shutDown = false;  // under m_lock
  std::mutex m_timerLock;   // serialises period changes
  plat::PeriodicTimer m_timer;
  // Thread mode.
  std::mutex m_threadLock;
  std::condition_variable m_threadWake;
  bool m_threadStop = false;
  std::thread m_thread;
};
