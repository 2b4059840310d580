// Loopback helpers shared by the socket-layer tests: a running event thread, a context
// that records its readiness reports, a plain listener, and an assertion recorder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CommonUtilitiesLib/EventContext.h"
#include "CommonUtilitiesLib/OSThread.h"
#include "platform/assert.h"

namespace socktest {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host order
constexpr int kWaitMsec = 5000;             // upper bound for anything that should be quick

// Counts OnReady calls on any context type and lets a test wait for them.
template <class Base>
class Recorder : public Base {
 public:
  using Base::Base;
  // OnReady uses members of this class: stop dispatches before they go away.
  ~Recorder() override { this->Cleanup(); }

  void OnReady(uint32_t bits) override {
    {
      std::lock_guard<std::mutex> g(fLock);
      ++fCalls;
      fLastBits = bits;
    }
    fCond.notify_all();
  }

  // True when at least n calls arrived within msec.
  bool WaitForCalls(int n, int msec = kWaitMsec) {
    std::unique_lock<std::mutex> g(fLock);
    return fCond.wait_for(g, std::chrono::milliseconds(msec), [&] { return fCalls >= n; });
  }
  int Calls() {
    std::lock_guard<std::mutex> g(fLock);
    return fCalls;
  }
  uint32_t LastBits() {
    std::lock_guard<std::mutex> g(fLock);
    return fLastBits;
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  int fCalls = 0;
  uint32_t fLastBits = 0;
};

// Collects assertion messages instead of aborting.
inline std::mutex& AssertLock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& AssertMessages() {
  static std::vector<std::string> v;
  return v;
}
inline void RecordAssert(const char* message) {
  std::lock_guard<std::mutex> g(AssertLock());
  AssertMessages().push_back(message);
}
inline std::vector<std::string> TakeAsserts() {
  std::lock_guard<std::mutex> g(AssertLock());
  std::vector<std::string> out;
  out.swap(AssertMessages());
  return out;
}

// A started event thread, installed as the process-wide one, with asserts recorded.
class EventThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetAssertHandler(RecordAssert);
    TakeAsserts();
    OSThread::Initialize();
    fThread = new SocketEventThread();
    SocketEventThread::SetInstance(fThread);
    fThread->SetRunning(true);
    fThread->Start();
  }
  void TearDown() override {
    delete fThread;
    EXPECT_EQ(SocketEventThread::GetInstance(), nullptr);
    EXPECT_TRUE(TakeAsserts().empty()) << "unexpected internal fault";
    plat::SetAssertHandler(nullptr);
  }
  SocketEventThread* fThread = nullptr;
};

// A blocking listener on 127.0.0.1 with a platform-chosen port.
class Listener {
 public:
  Listener() {
    fFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    if (::bind(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fFd, reinterpret_cast<sockaddr*>(&a), &len);
    fPort = ntohs(a.sin_port);
    ::listen(fFd, 16);
  }
  ~Listener() {
    if (fFd >= 0) ::close(fFd);
  }
  uint16_t Port() const { return fPort; }
  int Fd() const { return fFd; }
  // The accepted descriptor, or -1 when nobody connected within msec.
  int Accept(int msec = kWaitMsec) {
    pollfd p{fFd, POLLIN, 0};
    if (::poll(&p, 1, msec) != 1) return -1;
    return ::accept4(fFd, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fFd = -1;
  uint16_t fPort = 0;
};

// A loopback port with nobody listening on it (bound once, then released).
inline uint16_t RefusingPort() {
  Listener l;
  return l.Port();
}

inline bool Readable(int fd, int msec) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, msec) == 1;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/socklayer.XXXXXX";
    char* p = ::mkdtemp(tmpl);
    if (p == nullptr) std::abort();
    fPath = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace socktest
