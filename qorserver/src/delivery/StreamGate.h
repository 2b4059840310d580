// Lets one stream's camera thread send without any shared lock, while a stop can still promise
// that nothing of the stream goes out once it has returned (callers read the counters as final).
#pragma once

#include <atomic>

namespace qorsim {

class StreamGate {
 public:
  // Held around one send: says whether the stream is still open.
  class Pass {
   public:
    explicit Pass(StreamGate& gate) : gate_(gate) {
      gate_.inFlight_.fetch_add(1);
      open_ = gate_.open_.load();
    }
    ~Pass() {
      if (gate_.inFlight_.fetch_sub(1) == 1) gate_.inFlight_.notify_all();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const { return open_; }

   private:
    StreamGate& gate_;
    bool open_;
  };

  bool IsOpen() const { return open_.load(); }
  // Refuses every later pass; a send already past the gate may still finish (see WaitIdle).
  void Close() { open_.store(false); }
  // Returns once no send is in progress. Sequentially consistent with Pass: after Close and
  // WaitIdle no send of the stream is running or will start.
  void WaitIdle() const {
    for (int n = inFlight_.load(); n != 0; n = inFlight_.load()) inFlight_.wait(n);
  }

 private:
  std::atomic<bool> open_{true};
  std::atomic<int> inFlight_{0};
};

}  // namespace qorsim
