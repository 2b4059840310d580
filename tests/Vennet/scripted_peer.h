// A small loopback stand-in for a Qor server: a control peer whose test script reads the
// client's lines and answers them byte for byte, an information-port peer that answers
// the server-information probe, an event recorder and a reader of the server link's log.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "loopback.h"
#include "vennet/Vennet.h"
#include "vennet/VennetTypes.h"

namespace peer {

using loopback::Readable;

// Listens on a loopback address (host order) at *port, or at a free port when it is 0.
inline int Listen(uint16_t* port, uint32_t address = INADDR_LOOPBACK) {
  const int fd = loopback::Listen(*port, address);
  if (fd >= 0) *port = loopback::LocalPort(fd);
  return fd;
}

// The sequence number of a command line ("USER 1234, admin" -> 1234).
inline int SeqOf(const std::string& line) {
  size_t sp = line.find(' ');
  return sp == std::string::npos ? -1 : std::atoi(line.c_str() + sp + 1);
}

// The control port. The script runs on its own thread; every wait is bounded.
class ControlPeer {
 public:
  explicit ControlPeer(uint32_t address = INADDR_LOOPBACK, uint16_t port = 0) : fPort(port) {
    fListen = Listen(&fPort, address);
  }
  ~ControlPeer() {
    Join();
    CloseConnection();
    if (fListen >= 0) close(fListen);
  }

  uint16_t Port() const { return fPort; }

  void Run(std::function<void(ControlPeer&)> script) {
    fThread = std::thread([this, script] { script(*this); });
  }
  void Join() {
    if (fThread.joinable()) fThread.join();
  }

  bool Accept(int msec = 5000) {
    if (!Readable(fListen, msec)) return false;
    fConn = accept(fListen, nullptr, nullptr);
    return fConn >= 0;
  }

  // The next line without its CR LF; empty on time-out or close.
  std::string ReadLine(int msec = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
    for (;;) {
      size_t end = fPending.find("\r\n");
      if (end != std::string::npos) {
        std::string line = fPending.substr(0, end);
        fPending.erase(0, end + 2);
        return line;
      }
      int left = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count());
      if (left <= 0 || fConn < 0 || !Readable(fConn, left)) return "";
      char buf[4096];
      ssize_t n = recv(fConn, buf, sizeof(buf), 0);
      if (n <= 0) {
        fClosed = true;
        return "";
      }
      fPending.append(buf, size_t(n));
    }
  }

  // Bytes received after the last whole line ReadLine returned: a line cut short.
  const std::string& Pending() const { return fPending; }

  // True once the client has closed the connection (seen by a read).
  bool Closed() const { return fClosed; }
  // Waits for the client to close; lines arriving meanwhile are dropped.
  bool WaitClosed(int msec) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
    while (!fClosed && std::chrono::steady_clock::now() < deadline) ReadLine(50);
    return fClosed;
  }

  bool Send(const std::string& bytes) {
    return fConn >= 0 && send(fConn, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  void CloseConnection() {
    if (fConn >= 0) close(fConn);
    fConn = -1;
  }

  // Answers USER and PASS with the given reply codes; announces the information port
  // before the USER reply, as a server does during the login.
  bool AnswerLogin(int infoPort, const char* userCode = "331", const char* passCode = "230") {
    if (!Accept()) return false;
    std::string user = ReadLine();
    if (user.rfind("USER ", 0) != 0) return false;
    Send("ACTPORT 0, " + std::to_string(infoPort) + "\r\n");
    Send(std::string(userCode) + " " + std::to_string(SeqOf(user)) + ", ok\r\n");
    if (std::strcmp(userCode, "331") != 0 && std::strcmp(userCode, "200") != 0) return true;
    std::string pass = ReadLine();
    while (pass.rfind("CHB ", 0) == 0) pass = ReadLine();
    if (pass.rfind("PASS ", 0) != 0) return false;
    fPassLine = pass;
    Send(std::string(passCode) + " " + std::to_string(SeqOf(pass)) + ", ok\r\n");
    return true;
  }
  const std::string& PassLine() const { return fPassLine; }

 private:
  int fListen = -1;
  int fConn = -1;
  uint16_t fPort = 0;
  std::string fPending;
  std::string fPassLine;
  bool fClosed = false;
  std::thread fThread;
};

// The information port: answers every connection with one server-information block.
class InfoPeer {
 public:
  // A 248-byte answer: name at offset 24, little-endian state at offset 240.
  static std::string Answer(const std::string& name, uint32_t state) {
    std::string a(248, '\0');
    std::memcpy(&a[24], name.data(), name.size() < 50 ? name.size() : 50);
    for (int i = 0; i < 4; ++i) a[240 + i] = char((state >> (8 * i)) & 0xFF);
    return a;
  }

  explicit InfoPeer(std::string answer, uint32_t address = INADDR_LOOPBACK) : fAnswer(std::move(answer)) {
    fListen = Listen(&fPort, address);
    fThread = std::thread([this] { Serve(); });
  }
  ~InfoPeer() {
    fStop = true;
    fThread.join();
    close(fListen);
  }
  uint16_t Port() const { return fPort; }
  std::string LastRequest() {
    std::lock_guard<std::mutex> g(fLock);
    return fRequest;
  }

 private:
  void Serve() {
    while (!fStop) {
      if (!Readable(fListen, 50)) continue;
      int c = accept(fListen, nullptr, nullptr);
      if (c < 0) continue;
      char buf[256] = {0};
      if (Readable(c, 2000)) {
        ssize_t n = recv(c, buf, sizeof(buf) - 1, 0);
        std::lock_guard<std::mutex> g(fLock);
        fRequest.assign(buf, n > 0 ? size_t(n) : 0);
      }
      send(c, fAnswer.data(), fAnswer.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  std::string fAnswer;
  int fListen = -1;
  uint16_t fPort = 0;
  volatile bool fStop = false;
  std::thread fThread;
  std::mutex fLock;
  std::string fRequest;
};

// Events raised by the server link, with the 32-bit value or text their data points to.
struct Event {
  int32_t id;
  NET_ENG_EVENT kind;
  int32_t value;
  std::string text;
};

class EventLog {
 public:
  static EventLog& Get() {
    static EventLog log;
    return log;
  }
  // Handler for value events (alarm, motion, video start) and text events.
  static void Handler(int32_t id, NET_ENG_EVENT kind, void* data) {
    Event e{id, kind, 0, {}};
    if (data != nullptr) {
      if (kind == NET_EVENT_ALARM || kind == NET_EVENT_MOTION || kind == NET_EVENT_VIDEOSTART)
        std::memcpy(&e.value, data, sizeof(e.value));
      else if (kind == NET_EVENT_CAMJOIN || kind == NET_EVENT_CAMEXIT || kind == NET_EVENT_UARTDATA)
        e.text = static_cast<const char*>(data);
    }
    EventLog& log = Get();
    {
      std::lock_guard<std::mutex> g(log.fLock);
      log.fEvents.push_back(e);
    }
    log.fCond.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> g(fLock);
    fEvents.clear();
  }
  // Waits until an event of that kind has arrived; true when it did.
  bool WaitFor(NET_ENG_EVENT kind, int msec = 5000) {
    std::unique_lock<std::mutex> g(fLock);
    return fCond.wait_for(g, std::chrono::milliseconds(msec), [&] {
      for (const Event& e : fEvents)
        if (e.kind == kind) return true;
      return false;
    });
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(fLock);
    return fEvents;
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<Event> fEvents;
};

// Points the server link's log at a fresh folder with every level written.
class LogCapture {
 public:
  LogCapture() {
    fDir = "/tmp/vennet_log_" + std::to_string(getpid()) + "_" + std::to_string(Counter()++);
    ServerLinkLog().SetDirectory(fDir);
    ServerLinkLog().SetThreshold(0);
  }
  ~LogCapture() {
    ServerLinkLog().SetThreshold(5);
    std::string cmd = "rm -rf " + fDir;
    (void)!std::system(cmd.c_str());
  }
  std::string Text() {
    std::ifstream in(ServerLinkLog().TodayPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Contains(const std::string& needle) { return Text().find(needle) != std::string::npos; }
  // Waits until the log holds needle.
  bool WaitFor(const std::string& needle, int msec = 5000) {
    for (int waited = 0; waited < msec; waited += 20) {
      if (Contains(needle)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Contains(needle);
  }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  std::string fDir;
};

// Stops the server link before the process exits: its threads must not outlive the
// static objects they use. Sessions ended by the tests get a moment to delete themselves.
class ReleaseAtExit : public ::testing::Environment {
 public:
  void TearDown() override {
    if (Vennet::Instance() == nullptr) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Vennet::ReleaseInstance();
  }
};

}  // namespace peer
