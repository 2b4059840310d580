#include "components/MMTimerMgr.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "components/MediaComponent.h"
#include "log/PlayerLog.h"

namespace {

constexpr int kThreadFirstDelayMs = 1000;
constexpr int kThreadTickMs = 10;

struct Registry {
  std::mutex lock;
  std::shared_ptr<MMTimerMgr> slots[MMTimerMgr::kSlots];
  // Every manager made since the last DestroyAll, also those dropped from the slots.
  std::vector<std::shared_ptr<MMTimerMgr>> made;
  int timerThreadSwitch = 0;
};

Registry& TheRegistry() {
  // Never destroyed: timer threads may still look at it while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

std::shared_ptr<MMTimerMgr> MMTimerMgr::Get(int index, int periodMs) {
  if (index < 0 || index >= kSlots) return nullptr;
  Registry& r = TheRegistry();
  std::shared_ptr<MMTimerMgr> manager;
  {
    std::lock_guard<std::mutex> g(r.lock);
    manager = r.slots[index];
    if (manager == nullptr) {
      manager.reset(new MMTimerMgr(index, periodMs, r.timerThreadSwitch != 0));
      r.slots[index] = manager;
      r.made.push_back(manager);
      return manager;
    }
  }
  // A thread ticks every 10 ms whatever the period, so only a timer is re-timed.
  if (!manager->m_useThread) manager->ChangePeriod(periodMs);
  return manager;
}

void MMTimerMgr::DestroyAll() {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<MMTimerMgr>> made;
  {
    std::lock_guard<std::mutex> g(r.lock);
    made.swap(r.made);
    for (auto& slot : r.slots) slot.reset();
  }
  // Outside the registry lock: a tick still running may ask for a manager. Receivers still
  // registered keep theirs until they stop.
  for (const auto& manager : made) manager->Shutdown();
}

void MMTimerMgr::SetTimerThreadSwitch(int value) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  if (value != 0 && r.timerThreadSwitch == 0) {
    for (auto& slot : r.slots) slot.reset();
  }
  r.timerThreadSwitch = value;
}

int MMTimerMgr::TimerThreadSwitch() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.timerThreadSwitch;
}

MMTimerMgr::MMTimerMgr(int index, int periodMs, bool useThread)
    : m_index(index), m_useThread(useThread), m_period(periodMs) {
  PlayerLogWrite(2, "Create MMTimerMgr, index = %d", m_index);
  if (m_useThread) {
    try {
      m_thread = std::thread([this] { ThreadLoop(); });
    } catch (const std::system_error&) {
      PlayerLogWrite(5, "Start MM Timer failed!");
    }
  } else {
    std::lock_guard<std::mutex> g(m_timerLock);
    StartTimer();
  }
}

MMTimerMgr::~MMTimerMgr() {
  Shutdown();
}

void MMTimerMgr::Shutdown() {
  {
    std::lock_guard<std::mutex> g(m_timerLock);
    m_timer.Stop();
  }
  {
    std::lock_guard<std::mutex> g(m_threadLock);
    m_threadStop = true;
  }
  m_threadWake.notify_all();
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_components.clear();
    m_shutDown = true;
  }
  if (m_thread.joinable()) m_thread.join();
}

void MMTimerMgr::Register(CMediaComponent* component) {
  if (component == nullptr) return;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_shutDown) return;
  if (std::find(m_components.begin(), m_components.end(), component) == m_components.end()) {
    m_components.push_back(component);
  }
}

void MMTimerMgr::Unregister(CMediaComponent* component) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_components.erase(std::remove(m_components.begin(), m_components.end(), component), m_components.end());
}

int MMTimerMgr::Period() const {
  return m_period.load();
}

void MMTimerMgr::StartTimer() {
  if (!m_timer.Start(m_period.load(), [this] { TickAll(); })) {
    PlayerLogWrite(5, "Start MM Timer failed!");
  }
}

void MMTimerMgr::ChangePeriod(int periodMs) {
  // Checked before the lock too: a tick asking for its own manager at the same period must not
  // wait behind a change that is waiting for that tick.
  if (periodMs == m_period.load()) return;
  std::lock_guard<std::mutex> g(m_timerLock);
  if (periodMs == m_period.load()) return;
  m_timer.Stop();
  m_period = periodMs;
  StartTimer();
}

void MMTimerMgr::TickAll() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // By index: a tick may unregister a component from this same list.
  for (size_t i = 0; i < m_components.size(); ++i) m_components[i]->Tick();
}

void MMTimerMgr::ThreadLoop() {
  std::unique_lock<std::mutex> lock(m_threadLock);
  int delayMs = kThreadFirstDelayMs;
  for (;;) {
    if (m_threadWake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return m_threadStop; })) {
      return;
    }
    delayMs = kThreadTickMs;
    lock.unlock();
    TickAll();
    lock.lock();
  }
}
