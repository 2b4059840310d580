// Turns socket readiness into task events. An EventContext owns one non-blocking socket
// and names the task that serves it; the single SocketEventThread waits for readiness and
// calls OnReady, which signals the task with kTaskEventRead.
#pragma once

#include <atomic>
#include <cstdint>

#include "CommonUtilitiesLib/OSRef.h"
#include "CommonUtilitiesLib/OSThread.h"
#include "CommonUtilitiesLib/ev.h"

class Task;
class SocketEventThread;

class EventContext {
 public:
  enum : uint32_t {
    kFirstUniqueID = 1024,  // ids stay in 1024..8192 and wrap back to 1024
    kLastUniqueID = 8192,
    kUniqueIDRange = kLastUniqueID - kFirstUniqueID + 1,  // 7169
  };

  // No descriptor yet; dispatched by the process-wide event thread (none: never armed).
  explicit EventContext(Task* task = nullptr);
  // The same with an explicit event thread.
  EventContext(Task* task, SocketEventThread* thread);
  virtual ~EventContext();
  EventContext(const EventContext&) = delete;
  EventContext& operator=(const EventContext&) = delete;

  // Takes descriptor and switches it to non-blocking mode.
  void SetNonBlocking(int descriptor);

  // Asks for one readiness report (EV_RE, EV_WR or both). The first call registers the
  // context under a fresh unique id; after a report nothing more arrives until the next call.
  void ArmEvents(uint32_t mask);

  // Unregisters (waiting for a running OnReady of this context to return) and closes.
  // Never call it from this context's own OnReady.
  void CloseDescriptor();

  // Runs on the socket event thread. Default: signal the task with kTaskEventRead.
  // A subclass whose OnReady uses its own members must call Cleanup in its own
  // destructor: the one here runs after those members are gone.
  virtual void OnReady(uint32_t eventBits);

  int GetSocketFD() const { return fFileDesc; }
  uint32_t GetUniqueID() const { return fUniqueID; }
  Task* GetTask() const { return fTask; }
  void SetTask(Task* task) { fTask = task; }
  void SetAutoClose(bool autoClose) { fAutoCleanup = autoClose; }
  bool IsWatching() const { return fWatchEventCalled; }
  SocketEventThread* GetEventThread() const { return fEventThread; }

  // The id the next registration will try: 1025, 1026, ... 8192, 1024, 1025, ...
  static uint32_t NextUniqueID();
  // Puts the process-wide id counter at value (1024 after start-up); tests only.
  static void SetUniqueIDCounterForTest(uint32_t value);

 protected:
  // What the destructor does, callable earlier: stop dispatches to this context (waiting
  // for a running OnReady) and close the socket when auto-close is set. Idempotent.
  void Cleanup();

  int fFileDesc = -1;
  EventRequest fEventReq;
  OSRef fRef;
  uint32_t fUniqueID = 0;
  SocketEventThread* fEventThread = nullptr;
  bool fWatchEventCalled = false;
  bool fAutoCleanup = true;
  Task* fTask = nullptr;

 private:
  bool Register();
  void Unregister();

  static uint32_t sUniqueID;
};

// The one thread that waits for socket readiness and dispatches it to contexts.
class SocketEventThread : public OSThread {
 public:
  SocketEventThread();
  // Clears running, wakes the wait and joins (bounded). Close every context first.
  ~SocketEventThread() override;

  void Entry() override;

  // Set true before Start; the body returns as soon as it sees it false.
  void SetRunning(bool running) { fRunning.store(running); }
  bool IsRunning() const { return fRunning.load(); }

  OSRefRegistry* GetRefTable() { return &fRefTable; }

  // The process-wide instance that new contexts use. Set by whoever creates the thread
  // (the server link at start-up); cleared by that object's destructor.
  static void SetInstance(SocketEventThread* thread);
  static SocketEventThread* GetInstance();

 private:
  std::atomic<bool> fRunning{false};
  OSRefRegistry fRefTable{1193};

  static std::atomic<SocketEventThread*> sInstance;
};
