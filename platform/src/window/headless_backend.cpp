// Windows that live in memory only: presenting is forgetting the dirty flag.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "backend.h"
#include "window_tree.h"

namespace plat::win::detail {

namespace {

// A wait can only be ended early by Wake, since no window system feeds events in here. Pump's work
// besides waiting is the bookkeeping of presents.
class HeadlessBackend : public Backend {
 public:
  void WindowCreated(uintptr_t, const std::string&, int, int) override {}
  void WindowDestroyed(uintptr_t) override {}
  void WindowPlaced(uintptr_t, int, int, int, int) override {}
  void WindowShown(uintptr_t, bool) override {}
  void TitleChanged(uintptr_t, const std::string&) override {}
  bool SetFullscreen(uintptr_t, bool) override { return true; }

  void Wake() override {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // Set under the mutex so that a Pump between testing the flag and going to sleep cannot miss
      // it.
      m_woken = true;
    }
    m_cond.notify_all();
  }

  void Pump(int timeoutMs, std::vector<UiEvent>*) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (timeoutMs > 0) {
        m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_woken; });
      }
      // Clears the wake however the wait ended. A Wake made before Pump leaves the flag set, so
      // that Pump returns from its wait at once.
      m_woken = false;
    }
    for (const TopLevelInfo& info : WindowTree::Get().TopLevels()) {
      // The flag is cleared before the layers are read, so a change made during this pass marks
      // the window dirty again for the next Pump.
      if (!info.top->dirty.exchange(false)) continue;
      std::lock_guard<std::mutex> g(info.top->mutex);
      info.top->NotePresent(info.top->ShownLayers());
    }
  }

  bool ReadPresented(uintptr_t, uint32_t*, int, int) override { return false; }
  void Stop() override {}

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_woken = false;
};

}  // namespace

std::shared_ptr<Backend> MakeHeadlessBackend() {
  return std::make_shared<HeadlessBackend>();
}

}  // namespace plat::win::detail
