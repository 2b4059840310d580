// Loopback helpers for the tests of the one-exchange connections: a scripted peer that
// accepts connections on 127.0.0.1 and runs one script per connection, a port that
// refuses connections, a minimal zlib stream writer, and a logged-in server registered in
// the facade's pool without a control session.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "loopback.h"
#include "vennet/Vennet.h"

namespace datapeer {

constexpr int kPeerWaitMsec = 10000;  // upper bound for anything the peer waits for

// One accepted connection as a script sees it. Reads give up after kPeerWaitMsec or when
// the client closes, so a script never hangs.
class Conn {
 public:
  explicit Conn(int fd) : fFd(fd) {}
  ~Conn() { Close(); }

  // Exactly n bytes, or fewer when the client closed or went quiet.
  std::string Read(size_t n, int msec = kPeerWaitMsec) {
    std::string out;
    while (out.size() < n) {
      char buf[4096];
      const size_t want = std::min(sizeof buf, n - out.size());
      const ssize_t got = RecvWithin(buf, want, msec);
      if (got <= 0) break;
      out.append(buf, size_t(got));
    }
    received += out;
    return out;
  }

  // Through the first CR LF (included), or what came before the client stopped.
  std::string ReadLine(int msec = kPeerWaitMsec) {
    std::string out;
    while (out.size() < 65536) {
      char c;
      if (RecvWithin(&c, 1, msec) <= 0) break;
      out += c;
      if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) break;
    }
    received += out;
    return out;
  }

  // Takes whatever else arrives until the client closes its side (true) or msec pass
  // without a byte (false).
  bool ClientClosed(int msec = kPeerWaitMsec) {
    for (;;) {
      char buf[4096];
      const ssize_t n = RecvWithin(buf, sizeof buf, msec);
      if (n == 0) return true;
      if (n < 0) return false;
      received.append(buf, size_t(n));
    }
  }

  void Write(const std::string& bytes) { loopback::SendAll(fFd, bytes.data(), bytes.size()); }

  void Close() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }

  std::string received;  // every byte read so far

 private:
  // >0 bytes, 0 closed, -1 time-out or error.
  ssize_t RecvWithin(char* buf, size_t n, int msec) {
    if (fFd < 0 || !loopback::Readable(fFd, msec)) return -1;
    return ::recv(fFd, buf, n, 0);
  }

  int fFd;
};

using Script = std::function<void(Conn&)>;

// Listens on 127.0.0.1 (ephemeral port) and runs the scripts in order, one per accepted
// connection, on its own thread. Stops after the last script, or when no client comes
// within kPeerWaitMsec.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Script> scripts) : fScripts(std::move(scripts)) {
    fListen = loopback::Listen();
    fPort = fListen >= 0 ? loopback::LocalPort(fListen) : 0;
    fThread = std::thread([this] { Serve(); });
  }
  explicit ScriptedPeer(Script script) : ScriptedPeer(std::vector<Script>{std::move(script)}) {}

  ~ScriptedPeer() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
    ::close(fListen);
  }

  int port() const { return fPort; }

  // True when every script ran to its end within msec.
  bool WaitDone(int msec = kPeerWaitMsec) {
    std::unique_lock<std::mutex> g(fLock);
    return fCond.wait_for(g, std::chrono::milliseconds(msec), [&] { return fDone; });
  }
  int accepted() const { return fAccepted.load(); }

 private:
  void Serve() {
    for (Script& script : fScripts) {
      int fd = -1;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMsec);
      while (!fStop && std::chrono::steady_clock::now() < deadline) {
        if (loopback::Readable(fListen, 50)) {
          fd = ::accept(fListen, nullptr, nullptr);
          break;
        }
      }
      if (fd < 0) break;
      ++fAccepted;
      Conn conn(fd);
      script(conn);
    }
    std::lock_guard<std::mutex> g(fLock);
    fDone = true;
    fCond.notify_all();
  }

  std::vector<Script> fScripts;
  int fListen = -1;
  int fPort = 0;
  std::thread fThread;
  std::atomic<bool> fStop{false};
  std::atomic<int> fAccepted{0};
  std::mutex fLock;
  std::condition_variable fCond;
  bool fDone = false;
};

// A loopback port that refuses connections: bound, never listening, held for the
// object's life so nobody else takes it.
class RefusingPort {
 public:
  RefusingPort() {
    fFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fPort = loopback::LocalPort(fFd);
  }
  ~RefusingPort() { ::close(fFd); }
  int port() const { return fPort; }

 private:
  int fFd = -1;
  int fPort = 0;
};

// True when line is KEYWORD, a space, a decimal sequence number, then ", " and params
// (only when params is not empty), then CR LF.
inline bool IsCommandLine(const std::string& line, const std::string& keyword, const std::string& params) {
  if (line.compare(0, keyword.size() + 1, keyword + " ") != 0) return false;
  size_t i = keyword.size() + 1;
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return false;
  return line.compare(i, std::string::npos, params.empty() ? std::string("\r\n") : ", " + params + "\r\n") ==
         0;
}

inline std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint8_t(v >> (8 * i)));
  return s;
}

inline uint32_t ReadLE32(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[off + size_t(i)])) << (8 * i);
  return v;
}

// Directory records as a server writes them, laid out by offset (little-endian).
inline std::string GroupRecordBytes(uint32_t id, uint32_t serverId, const std::string& name,
                                    const std::string& desc, uint32_t state) {
  std::string b(164, '\0');
  b.replace(0, 4, LE32(id));
  b.replace(4, 4, LE32(serverId));
  b.replace(8, std::min<size_t>(name.size(), 50), name.substr(0, 50));
  b.replace(58, std::min<size_t>(desc.size(), 100), desc.substr(0, 100));
  b.replace(160, 4, LE32(state));
  return b;
}

inline std::string CameraRecordBytes(uint32_t id, uint32_t groupId, uint32_t extInfo, const std::string& ip,
                                     const std::string& name, const std::string& desc, uint32_t state) {
  std::string b(188, '\0');
  b.replace(0, 4, LE32(id));
  b.replace(4, 4, LE32(groupId));
  b.replace(8, 4, LE32(extInfo));
  b.replace(12, std::min<size_t>(ip.size(), 20), ip.substr(0, 20));
  b.replace(32, std::min<size_t>(name.size(), 50), name.substr(0, 50));
  b.replace(82, std::min<size_t>(desc.size(), 100), desc.substr(0, 100));
  b.replace(184, 4, LE32(state));
  return b;
}

// The server side of an upload: reads the command line, then acknowledges it and each
// following block of the given sizes with one byte. What arrived is in conn.received.
inline Script AckEachBlock(std::vector<size_t> blockSizes) {
  return [blockSizes](Conn& c) {
    if (c.ReadLine().empty()) return;
    c.Write("\x01");
    for (size_t n : blockSizes) {
      if (c.Read(n).size() != n) return;
      c.Write("\x01");
    }
    c.ClientClosed();  // lets the test see anything sent beyond the expected blocks
  };
}

// A zlib stream (RFC 1950) of text in one fixed-Huffman deflate block. Runs of a repeated
// byte become distance-1 matches of 258 bytes, so large texts stay small on the wire.
inline std::string ZlibCompress(const std::string& text) {
  std::string out = "\x78\x01";
  uint32_t bitBuf = 0;
  int bitCount = 0;
  auto bits = [&](uint32_t value, int n) {  // LSB first
    bitBuf |= value << bitCount;
    bitCount += n;
    while (bitCount >= 8) {
      out += char(uint8_t(bitBuf));
      bitBuf >>= 8;
      bitCount -= 8;
    }
  };
  auto huff = [&](uint32_t code, int n) {  // Huffman codes go MSB first
    for (int i = n - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
  };
  auto literal = [&](uint8_t c) {
    if (c < 144)
      huff(0x30u + c, 8);
    else
      huff(0x190u + (c - 144u), 9);
  };
  bits(1, 1);  // final block
  bits(1, 2);  // fixed Huffman
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = uint8_t(text[i]);
    literal(c);
    size_t run = 0;
    while (i + 1 + run < text.size() && uint8_t(text[i + 1 + run]) == c) ++run;
    ++i;
    while (run >= 258) {
      huff(0xC5u, 8);  // length code 285 (258)
      huff(0, 5);      // distance code 0 (1)
      run -= 258;
      i += 258;
    }
  }
  huff(0, 7);  // end of block
  if (bitCount > 0) out += char(uint8_t(bitBuf));
  uint32_t a = 1, b = 0;
  for (unsigned char c : text) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  for (int s = 24; s >= 0; s -= 8) out += char(uint8_t(adler >> s));
  return out;
}

// A server the registry treats as logged in, registered in the facade's pool with the
// given id, user name and information port. Leaves the pool when destroyed.
class TestServer : public Server {
 public:
  TestServer(int32_t id, const char* user, int32_t infoPortValue)
      : Server(id, "127.0.0.1", 8310, user, "secret") {
    infoPort = infoPortValue;
  }
  bool IsActive() const override { return active.load(); }
  std::atomic<bool> active{true};
};

// Registers a TestServer for one test and deletes it afterwards.
class RegisteredServer {
 public:
  RegisteredServer(int32_t id, const char* user, int32_t infoPort)
      : fServer(new TestServer(id, user, infoPort)) {
    fOk = Vennet::GetInstance()->GetServerPool()->Add(fServer) == 0;
  }
  ~RegisteredServer() { delete fServer; }  // leaves the pool itself
  RegisteredServer(const RegisteredServer&) = delete;
  RegisteredServer& operator=(const RegisteredServer&) = delete;

  bool ok() const { return fOk; }
  TestServer* operator->() const { return fServer; }
  TestServer* get() const { return fServer; }

 private:
  TestServer* fServer;
  bool fOk = false;
};

// Fresh server ids for each test so nothing leaks between them.
inline int32_t NextTestServerId() {
  static std::atomic<int32_t> next{900000};
  return next.fetch_add(10);
}

// Shortened waits for the whole test program, set before the facade starts.
inline void UseShortTimings(int64_t dataWaitMsec = 1500) {
  VennetTimings t;
  t.dataWaitMsec = dataWaitMsec;
  t.replyWaitMsec = dataWaitMsec;
  t.startupSettleMsec = 10;
  Vennet::SetTimingsForTest(t);
}

}  // namespace datapeer
