// A kit thread: subclasses supply Entry. The calling thread's object is kept in a
// process-wide thread-local slot (null in threads the kit did not start).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"

class OSThread {
 public:
  OSThread() = default;
  // Joins (bounded) a thread that was started and not joined yet. Subclasses whose Entry
  // uses their own members must stop and join in their own destructor.
  virtual ~OSThread();
  OSThread(const OSThread&) = delete;
  OSThread& operator=(const OSThread&) = delete;

  virtual void Entry() = 0;

  void Start();
  void SendStopRequest() { fStopRequested.store(true); }
  bool IsStopRequested() const { return fStopRequested.load(); }
  // Waits at most kJoinMsec for the thread to end, then releases the handle. Only the
  // first call has an effect.
  void Join();
  uint32_t GetThreadId() const { return fThread.Id(); }

  // The OSThread running the caller, or null.
  static OSThread* GetCurrent();
  // Creates the thread-local slot; later calls do nothing.
  static void Initialize();

  static constexpr int64_t kJoinMsec = 2000;

 private:
  std::atomic<bool> fStopRequested{false};
  bool fJoined = false;
  plat::Thread fThread;
};
