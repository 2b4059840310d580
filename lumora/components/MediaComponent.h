// The base of every media component: an input queue, a small state machine driven by numbered
// commands, numbered parameters, an optional worker thread, links to the neighbours and the
// player's callbacks.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "components/BufferQueue.h"
#include "components/MediaBuffer.h"
#include "components/ResultCodes.h"
#include "platform/os.h"

// Commands (SendCommand).
enum MediaCommand : int {
  kCmdLoad = 0,
  kCmdUnload = 1,
  kCmdStart = 2,  // start, or run once when not threaded
  kCmdStop = 3,
  kCmdReset = 5,
  kCmdPause = 6,
  kCmdResume = 7,
};

// States.
enum MediaState : int {
  kStateLoaded = 1,  // initial
  kStateIdle = 2,
  kStateExecuting = 3,
  kStatePaused = 4,
};

// Parameter 0 of every component: the threaded flag (one byte).
inline constexpr int kParamThreaded = 0;

// The player's side: events (internal event number, data, player) and input buffers handed back.
struct ComponentCallbacks {
  int (*event)(int internalEvent, void* data, void* player) = nullptr;
  void (*bufferDone)(MediaBuffer* buffer, void* player) = nullptr;
};

class CMediaComponent {
 public:
  CMediaComponent();
  // Stops a running worker. A derived class whose Process uses its own members should send
  // stop (3) in its own destructor: by the time this one runs those members are gone.
  virtual ~CMediaComponent();
  CMediaComponent(const CMediaComponent&) = delete;
  CMediaComponent& operator=(const CMediaComponent&) = delete;

  virtual int SendCommand(int command, int parameter);
  virtual int SetParameter(int index, void* value);
  virtual int GetParameter(int index, void* value);
  virtual int EmptyThisBuffer(MediaBuffer* buffer);  // into the input queue (result of Put)
  virtual int ReturnBuffer(MediaBuffer* buffer);     // a consumer hands back what this produced
  virtual void Tick();                               // from MMTimerMgr
  virtual void Process();                            // worker body, or one step when not threaded

  // a's downstream becomes b, b's upstream a.
  static void Link(CMediaComponent* a, CMediaComponent* b);
  void SetCallbacks(const ComponentCallbacks* callbacks, void* player);

  int State() const { return m_state.load(); }
  bool IsThreaded() const { return m_threaded; }
  CMediaComponent* Next() const { return m_next; }
  CMediaComponent* Previous() const { return m_prev; }
  BufferQueue& InputQueue() { return m_inQueue; }

 protected:
  // Through the player's callbacks; kMediaDuplicate (unknown event) when none are set.
  int RaiseEvent(int internalEvent, void* data);
  void BufferDone(MediaBuffer* buffer);
  bool WorkerRunning() const;
  // A decoder's Process: threaded, takes each queued buffer in turn (pausing 10 ms while the
  // queue is empty) until the state is no longer executing; not threaded, takes one buffer.
  template <typename Handle>
  void TakeQueued(Handle&& handle) {
    if (!m_threaded) {
      if (MediaBuffer* buffer = m_inQueue.Get()) handle(buffer);
      return;
    }
    while (State() == kStateExecuting) {
      MediaBuffer* buffer = m_inQueue.Get();
      if (buffer == nullptr) {
        plat::SleepMsec(kIdleQueuePollMs);
        continue;
      }
      handle(buffer);
    }
  }
  static constexpr int kIdleQueuePollMs = 10;

  BufferQueue m_inQueue;
  CMediaComponent* m_next = nullptr;
  CMediaComponent* m_prev = nullptr;
  const ComponentCallbacks* m_callbacks = nullptr;
  void* m_player = nullptr;
  std::atomic<int> m_state{kStateLoaded};
  bool m_threaded = true;

 private:
  int StartWorker();
  void StopWorker();  // state 2, then waits for the worker to end
  bool OnWorkerThread() const;

  std::mutex m_workerLock;  // start and stop of the worker
  std::thread m_worker;
  std::atomic<bool> m_workerRunning{false};
  std::atomic<std::thread::id> m_workerId{};  // of the running worker, empty otherwise
};
