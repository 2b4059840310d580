// Shared pieces of the integration programs: the server link talks to a simulator started in
// the same process on free loopback ports. Recorders collect what the link hands to the
// application (events, acknowledgements, media packets) so tests can wait on conditions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qorserver/Simulator.h"
#include "vennet/Vennet.h"
#include "vennet/VennetTypes.h"

namespace itest {

constexpr int kCam10 = 10;  // group 1, channels 0 and 1
constexpr int kCam11 = 11;  // group 1, channel 0
constexpr int kCam20 = 20;  // group 2, channel 0, offline

// Waits until pred() holds or msec pass; returns pred().
inline bool WaitUntil(const std::function<bool()>& pred, int msec = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

inline qorsim::ChannelConfig Channel(int id, const std::string& name) {
  qorsim::ChannelConfig ch;
  ch.id = id;
  ch.name = name;
  ch.fps = 25;
  ch.bitrateKbps = 64;  // small frames: whole-frame packets well under 1056 bytes
  ch.source = qorsim::VideoSource::kSynthetic;
  return ch;
}

// Two users, two groups, three cameras; group 2 has a state so the record path can be told
// from the compressed one.
inline qorsim::SimConfig SmallConfig() {
  qorsim::SimConfig c;
  c.serverName = "Integration Qor";
  c.serverState = 2;
  c.users = {{"admin", "secret"}, {"viewer", "look"}};
  c.groups = {{1, "Lobby", "front door", 0}, {2, "Yard", "back side", 3}};
  qorsim::CameraConfig a;
  a.id = kCam10;
  a.groupId = 1;
  a.ip = "10.1.0.10";
  a.name = "Entrance";
  a.desc = "above the door";
  a.extInfo = 7;
  a.channels = {Channel(0, "main"), Channel(1, "sub")};
  qorsim::CameraConfig b;
  b.id = kCam11;
  b.groupId = 1;
  b.ip = "10.1.0.11";
  b.name = "Desk";
  b.channels = {Channel(0, "main")};
  qorsim::CameraConfig d;
  d.id = kCam20;
  d.groupId = 2;
  d.ip = "10.2.0.20";
  d.name = "Gate";
  d.desc = "yard gate";
  d.state = 1;
  d.channels = {Channel(0, "gate")};
  c.cameras = {a, b, d};
  return c;
}

// Timings short enough for tests; the heartbeat stays long unless a test shortens it.
inline VennetTimings FastTimings() {
  VennetTimings t;
  t.startupSettleMsec = 20;
  t.replyWaitMsec = 2000;
  t.dataWaitMsec = 2000;
  t.retryMsec = 200;  // also how soon an ended session still referenced looks again
  t.keepAliveMsec = 400;
  return t;
}

// Sets the program's timings before the runtime kit starts and stops the server link
// before the process exits, so its threads never outlive the statics they use.
class LinkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Vennet::SetTimingsForTest(FastTimings());
    Vennet::GetInstance();
  }
  void TearDown() override {
    if (Vennet::Instance() != nullptr) Vennet::ReleaseInstance();
  }
};

// ---- recorders (callbacks are plain functions, so they write to process-wide state) ----

struct Event {
  int32_t id;
  NET_ENG_EVENT kind;
  int32_t value;     // for kinds whose data is a 32-bit value
  std::string text;  // for kinds whose data is text
  bool hasData;
};

class Events {
 public:
  static Events& Get() {
    static Events e;
    return e;
  }
  static void Handler(int32_t id, NET_ENG_EVENT kind, void* data) {
    Event e{id, kind, 0, {}, data != nullptr};
    if (data != nullptr) {
      switch (kind) {
        case NET_EVENT_ALARM:
        case NET_EVENT_MOTION:
        case NET_EVENT_VIDEOSTART:
          std::memcpy(&e.value, data, sizeof e.value);
          break;
        case NET_EVENT_CAMJOIN:
        case NET_EVENT_CAMEXIT:
        case NET_EVENT_UARTDATA:
          e.text = static_cast<const char*>(data);
          break;
        default:
          break;
      }
    }
    std::lock_guard<std::mutex> g(Get().fLock);
    Get().fList.push_back(e);
  }
  void Clear() {
    std::lock_guard<std::mutex> g(fLock);
    fList.clear();
  }
  std::vector<Event> All() {
    std::lock_guard<std::mutex> g(fLock);
    return fList;
  }
  std::vector<Event> Of(NET_ENG_EVENT kind) {
    std::vector<Event> out;
    for (const Event& e : All())
      if (e.kind == kind) out.push_back(e);
    return out;
  }

 private:
  std::mutex fLock;
  std::vector<Event> fList;
};

struct Ack {
  int32_t id;
  std::string text;
};

class Acks {
 public:
  static Acks& Get() {
    static Acks a;
    return a;
  }
  static void Callback(int32_t id, uint8_t* text, int32_t length) {
    std::lock_guard<std::mutex> g(Get().fLock);
    Get().fList.push_back({id, std::string(reinterpret_cast<const char*>(text), size_t(length))});
  }
  std::vector<Ack> All() {
    std::lock_guard<std::mutex> g(fLock);
    return fList;
  }

 private:
  std::mutex fLock;
  std::vector<Ack> fList;
};

// One media packet as the sink saw it: header fields, the generator's frame number, and
// whether the length field and the generated payload bytes came through unchanged.
struct Packet {
  int type;
  uint16_t seq;
  int length;
  uint32_t frame;
  bool intact;
};

class Sink {
 public:
  static Sink& Get() {
    static Sink s;
    return s;
  }
  static void Func(int32_t player, uint8_t* p, int32_t length) {
    Packet k{-1, 0, length, 0, false};
    if (length >= 16) {
      k.type = p[1];
      k.seq = uint16_t(p[2] | p[3] << 8);
      k.frame = uint32_t(p[12]) | uint32_t(p[13]) << 8 | uint32_t(p[14]) << 16 | uint32_t(p[15]) << 24;
      k.intact = (p[8] | p[9] << 8) == length;
      for (int i = 4; k.intact && 12 + i < length; ++i)
        k.intact = p[12 + i] == uint8_t(k.frame + uint32_t(i));
    }
    std::lock_guard<std::mutex> g(Get().fLock);
    Get().fByPlayer[player].push_back(k);
  }
  std::vector<Packet> Of(int32_t player) {
    std::lock_guard<std::mutex> g(fLock);
    auto it = fByPlayer.find(player);
    return it == fByPlayer.end() ? std::vector<Packet>() : it->second;
  }
  size_t Count(int32_t player) { return Of(player).size(); }
  void Clear() {
    std::lock_guard<std::mutex> g(fLock);
    fByPlayer.clear();
  }
  std::vector<int32_t> Players() {
    std::lock_guard<std::mutex> g(fLock);
    std::vector<int32_t> out;
    for (auto& [p, v] : fByPlayer) out.push_back(p);
    return out;
  }

 private:
  std::mutex fLock;
  std::map<int32_t, std::vector<Packet>> fByPlayer;
};

// ---- the simulator and a logged-in link ----

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vennet::SetTimingsForTest(FastTimings());
    vn = Vennet::GetInstance();
    vn->SetQorEventHandlerFunc(&Events::Handler);
    vn->SetQorAckCallbackFunc(&Acks::Callback);
    vn->SetRTPStreamSinkFunc(&Sink::Func);
    Events::Get().Clear();
  }
  void TearDown() override {
    for (int32_t id : fConnected) vn->DisconnectServer(id);
    for (auto& s : fSims) s->Stop();
  }

  qorsim::Simulator* StartSim(qorsim::SimConfig config = SmallConfig()) {
    fSims.push_back(std::make_unique<qorsim::Simulator>(std::move(config)));
    std::string error;
    EXPECT_TRUE(fSims.back()->Start(&error)) << error;
    return fSims.back().get();
  }

  // Logs in and returns the server id (0 when the login failed).
  int32_t Login(qorsim::Simulator* sim, int32_t type = VN_CONNECT_UDP, const char* user = "admin",
                const char* password = "secret") {
    tagServerInfo info{};
    const int r = vn->Connect("127.0.0.1", sim->ControlPort(), user, password, &info, type);
    EXPECT_EQ(r, 0) << "login of " << user;
    if (r != 0) return 0;
    fConnected.push_back(info.id);
    return info.id;
  }

  // Fetches the whole directory so the link knows every camera (compressed path).
  void FetchDirectory(int32_t serverId) {
    CameraGroupInfoList* groups = vn->GetAllCamerGroupInfoInServer(serverId);
    ASSERT_NE(groups, nullptr);
    for (tagCameraGroupInfo* g : *groups) vn->DeleteList(vn->GetCameraDetailInfoInGroup(serverId, g->id));
    vn->DeleteList(groups);
  }

  void Forget(int32_t serverId) { std::erase(fConnected, serverId); }

  Vennet* vn = nullptr;

 private:
  std::vector<std::unique_ptr<qorsim::Simulator>> fSims;
  std::vector<int32_t> fConnected;
};

}  // namespace itest
