/*
 * Runs the life of a component: commands move it from loaded to idle, and start then either
 * launches a worker thread on Process or runs Process once in the caller. The state is also the
 * worker's signal to go on, so stop sets it to idle and then waits for the worker to end. Buffers
 * arrive through the input queue, while events and finished buffers go to the player's callbacks.
 */
#include "components/MediaComponent.h"

#include <cstdint>
#include <system_error>

#include "platform/os.h"

namespace {

constexpr int kPollMs = 10;

}  // namespace

CMediaComponent::CMediaComponent() = default;

CMediaComponent::~CMediaComponent() {
  StopWorker();
}

int CMediaComponent::SendCommand(int command, int /*parameter*/) {
  switch (command) {
    case kCmdLoad:
      if (m_state.load() != kStateLoaded) return kMediaBadState;
      m_state = kStateIdle;
      return kMediaOk;
    case kCmdUnload:
      if (m_state.load() != kStateIdle) return kMediaBadState;
      m_state = kStateLoaded;
      return kMediaOk;
    case kCmdStart:
      if (m_state.load() != kStateIdle) return kMediaBadState;
      if (m_threaded) return StartWorker();
      // The state stays idle here, so start can be sent again for each further step.
      Process();
      return kMediaOk;
    case kCmdStop:
      StopWorker();
      return kMediaOk;
    case kCmdReset:
    case kCmdPause:
    case kCmdResume:
      return kMediaOk;
    default:
      return kMediaBadState;
  }
}

int CMediaComponent::StartWorker() {
  std::lock_guard<std::mutex> g(m_workerLock);
  // A worker that stopped its own component may still be finishing. It must see state 2 until
  // it has ended, or it would take state 3 as its own and never end.
  while (m_workerRunning.load()) plat::SleepMsec(kPollMs);
  // Assigning to a std::thread that is still joinable would terminate the process, even when its
  // function has already returned.
  if (m_worker.joinable()) m_worker.join();
  // State and running flag are set before the thread exists: a Process that loops while executing
  // would otherwise end at once, and an early stop would find no worker to wait for.
  m_state = kStateExecuting;
  m_workerRunning = true;
  try {
    m_worker = std::thread([this] {
      m_workerId = std::this_thread::get_id();
      Process();
      // Cleared before the running flag drops, so this write cannot wipe the id of the next
      // worker.
      m_workerId = std::thread::id();
      m_workerRunning = false;
    });
  } catch (const std::system_error&) {
    m_workerRunning = false;
    m_state = kStateIdle;
    return kMediaBadState;
  }
  return kMediaOk;
}

void CMediaComponent::StopWorker() {
  m_state = kStateIdle;
  // The worker stopping its own component cannot wait for itself; Process ends on return.
  if (OnWorkerThread()) return;
  // Taken only after the check above: another thread may hold this lock while waiting for this
  // very worker, and the two would then wait for each other.
  std::lock_guard<std::mutex> g(m_workerLock);
  while (m_workerRunning.load()) plat::SleepMsec(kPollMs);
  if (m_worker.joinable()) m_worker.join();
}

bool CMediaComponent::OnWorkerThread() const {
  return m_workerId.load() == std::this_thread::get_id();
}

int CMediaComponent::SetParameter(int index, void* value) {
  if (index != kParamThreaded || value == nullptr) return kMediaBadParameter;
  m_threaded = *static_cast<const uint8_t*>(value) != 0;
  return kMediaOk;
}

int CMediaComponent::GetParameter(int index, void* value) {
  if (index != kParamThreaded || value == nullptr) return kMediaBadParameter;
  *static_cast<uint8_t*>(value) = m_threaded ? 1 : 0;
  return kMediaOk;
}

int CMediaComponent::EmptyThisBuffer(MediaBuffer* buffer) {
  // Can hold the caller for the queue's 10 ms pause. On any result but kMediaOk the buffer was not
  // queued.
  return m_inQueue.Put(buffer);
}

int CMediaComponent::ReturnBuffer(MediaBuffer* /*buffer*/) {
  return kMediaOk;
}

void CMediaComponent::Tick() {}

void CMediaComponent::Process() {}

void CMediaComponent::Link(CMediaComponent* a, CMediaComponent* b) {
  if (a != nullptr) a->m_next = b;
  if (b != nullptr) b->m_prev = a;
}

void CMediaComponent::SetCallbacks(const ComponentCallbacks* callbacks, void* player) {
  // Only the pointer is kept, so the callbacks must stay alive as long as the component may use
  // them.
  m_callbacks = callbacks;
  m_player = player;
}

int CMediaComponent::RaiseEvent(int internalEvent, void* data) {
  if (m_callbacks == nullptr || m_callbacks->event == nullptr) return kMediaDuplicate;
  return m_callbacks->event(internalEvent, data, m_player);
}

void CMediaComponent::BufferDone(MediaBuffer* buffer) {
  if (m_callbacks != nullptr && m_callbacks->bufferDone != nullptr) m_callbacks->bufferDone(buffer, m_player);
}

bool CMediaComponent::WorkerRunning() const {
  return m_workerRunning.load();
}
