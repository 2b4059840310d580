// The control link under the simulator's notices and faults: camera events reach the event
// handler, camera commands and serial data come back, and a lost link is reported once.
#include <algorithm>
#include <map>
#include <set>

#include "integration/sim_fixture.h"
#include "protocol/VennetProto.h"

namespace {

using namespace itest;

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

class ControlTest : public SimTest {
 protected:
  // Notices are handled in order, so once this alarm arrives every earlier notice has been.
  bool Fence(qorsim::Simulator* sim) {
    const int id = 900000 + ++fFences;
    sim->RaiseAlarm(id, 0);
    return WaitUntil([id] {
      for (const Event& e : Events::Get().Of(NET_EVENT_ALARM))
        if (e.id == id) return true;
      return false;
    });
  }
  // Events that are not fences.
  static std::vector<Event> Raised() {
    std::vector<Event> out;
    for (const Event& e : Events::Get().All())
      if (!(e.kind == NET_EVENT_ALARM && e.id > 900000)) out.push_back(e);
    return out;
  }
  int fFences = 0;
};

struct NoticeCase {
  const char* name;
  std::function<int(qorsim::Simulator*)> raise;
  int32_t id;
  NET_ENG_EVENT kind;
  int32_t value;     // compared for value events
  const char* text;  // compared for text events, null otherwise
};

TEST_F(ControlTest, NoticesReachTheHandlerWithIdAndData) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);
  const NoticeCase cases[] = {
      {"alarm", [](qorsim::Simulator* s) { return s->RaiseAlarm(5, 7); }, 5, NET_EVENT_ALARM, 7, nullptr},
      {"motion without value", [](qorsim::Simulator* s) { return s->RaiseMotion(4); }, 4, NET_EVENT_MOTION,
       99, nullptr},
      {"motion with value", [](qorsim::Simulator* s) { return s->RaiseMotion(4, 12); }, 4, NET_EVENT_MOTION,
       12, nullptr},
      {"disk ok", [](qorsim::Simulator* s) { return s->RaiseDiskFull(0); }, 0, NET_EVENT_DISKOK, 0, nullptr},
      {"disk full", [](qorsim::Simulator* s) { return s->RaiseDiskFull(1); }, 0, NET_EVENT_DISKFULL, 0,
       nullptr},
      {"serial data", [](qorsim::Simulator* s) { return s->RaiseUartData(kCam10, "AT+OK"); }, kCam10,
       NET_EVENT_UARTDATA, 0, "AT+OK"},
      {"video start", [](qorsim::Simulator* s) { return s->RaiseStartVids(kCam11, 1); }, kCam11,
       NET_EVENT_VIDEOSTART, 1, nullptr},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Events::Get().Clear();
    ASSERT_EQ(c.raise(sim), 1) << "the simulator reached no session";
    ASSERT_TRUE(Fence(sim));
    const std::vector<Event> got = Raised();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, c.kind);
    EXPECT_EQ(got[0].id, c.id);
    if (c.kind == NET_EVENT_DISKOK || c.kind == NET_EVENT_DISKFULL) {
      EXPECT_FALSE(got[0].hasData);
    } else if (c.text != nullptr) {
      EXPECT_EQ(got[0].text, c.text);
    } else {
      EXPECT_EQ(got[0].value, c.value);
    }
  }
  // A disk state other than 0 or 1 raises nothing.
  Events::Get().Clear();
  sim->RaiseRawNotice("DISKFULL 77, 2");
  ASSERT_TRUE(Fence(sim));
  EXPECT_TRUE(Raised().empty());
}

TEST_F(ControlTest, VideoStartIsAnsweredWith600) {
  qorsim::Simulator* sim = StartSim();
  ASSERT_NE(Login(sim), 0);
  ASSERT_EQ(sim->RaiseRawNotice("TSTARTVIDS 4321, 11 3"), 1);
  ASSERT_TRUE(WaitUntil([&] { return !sim->StartVidsAnswers().empty(); }));
  EXPECT_EQ(sim->StartVidsAnswers(), std::vector<std::string>{"600 4321, Command OK"});
  const std::vector<Event> got = Events::Get().Of(NET_EVENT_VIDEOSTART);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 11);
  EXPECT_EQ(got[0].value, 3);
}

TEST_F(ControlTest, CameraStateChangesAreReportedOnce) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);
  FetchDirectory(server);  // the link reports only cameras it knows

  struct Step {
    int camera;
    int state;
    bool raises;
    NET_ENG_EVENT kind;
  };
  const Step steps[] = {
      {kCam10, 1, true, NET_EVENT_CAMEXIT},          // online -> offline
      {kCam10, 1, false, NET_EVENT_CAMEXIT},         // already offline
      {kCam10 + 65536, 0, true, NET_EVENT_CAMJOIN},  // low 16 bits name camera 10
      {kCam20, 0, true, NET_EVENT_CAMJOIN},          // configured offline, comes online
      {77, 1, false, NET_EVENT_CAMEXIT},             // no such camera
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("camera " + std::to_string(s.camera) + " state " + std::to_string(s.state));
    Events::Get().Clear();
    sim->RaiseTermRefresh(s.camera, s.state);
    ASSERT_TRUE(Fence(sim));
    const std::vector<Event> got = Raised();
    if (!s.raises) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, s.kind);
    EXPECT_EQ(got[0].id, s.camera & 0xFFFF);
    EXPECT_EQ(got[0].text, "0.0.0.0");
    tagCameraInfo cam{};
    ASSERT_EQ(vn->GetCamDetailInfo(s.camera, cam), 0);
    EXPECT_EQ(cam.state, s.state) << "the registry keeps the new state";
  }
}

TEST_F(ControlTest, CameraCommandReplyReachesTheAckCallback) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);
  FetchDirectory(server);

  const int seq = VennetProto::NextSeqNum();
  const std::string line = "TCAMC " + std::to_string(seq) + ", 10 2 8\r\n";
  ASSERT_EQ(vn->QorSendCommand(kCam10, line.c_str()), 0);
  ASSERT_TRUE(WaitUntil([] { return !Acks::Get().All().empty(); }));
  const std::vector<Ack> acks = Acks::Get().All();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].id, kCam10);
  EXPECT_EQ(acks[0].text, "TCONFIG " + std::to_string(seq) + ", 10 TCAMC OK\r\n");
  // The simulator received the line as the application wrote it.
  const std::vector<std::string> lines = sim->AllReceivedLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), line.substr(0, line.size() - 2)), lines.end());

  EXPECT_EQ(vn->QorSendCommand(99, line.c_str()), VN_NOTFOUND_CAMERA);
}

TEST_F(ControlTest, SerialDataIsEchoedBackAsEvents) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);
  FetchDirectory(server);

  // Bytes that need escaping travel escaped both ways.
  const std::string bytes = std::string("PTZ \x01\x02 go\r\n", 11);
  char escaped[64];
  const int n = VennetProto::ProtoEscape(bytes.data(), int(bytes.size()), escaped, int(bytes.size()));
  ASSERT_GT(n, 0);
  const std::string text(escaped, size_t(n));
  ASSERT_EQ(text.find(' '), std::string::npos);
  const std::string line = "TUARTDAT " + std::to_string(VennetProto::NextSeqNum()) + ", 10 " + text + "\r\n";
  ASSERT_EQ(vn->QorSendCommand(kCam10, line.c_str()), 0);
  auto echoed = [] {
    std::string all;
    for (const Event& e : Events::Get().Of(NET_EVENT_UARTDATA)) all += e.text;
    return all;
  };
  WaitUntil([&] { return echoed().size() >= text.size(); });
  EXPECT_EQ(echoed(), text);
  for (const Event& e : Events::Get().Of(NET_EVENT_UARTDATA)) EXPECT_EQ(e.id, kCam10);
}

TEST_F(ControlTest, UnansweredHeartbeatsLoseTheServerOnce) {
  VennetTimings t = FastTimings();
  t.heartbeatMsec = 300;
  t.retryMsec = 100;
  Vennet::SetTimingsForTest(t);
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);
  sim->SetHeartbeatSilent(true);

  ASSERT_TRUE(WaitUntil([] { return !Events::Get().Of(NET_EVENT_SERVERLOST).empty(); }));
  // Once the session is gone from the registry nothing more can come from it.
  ASSERT_TRUE(WaitUntil([&] {
    ServerInfoList l;
    vn->GetAllServerDetailInfo(l);
    const bool empty = l.empty();
    vn->FreeListInfo(l);
    return empty;
  }));
  const std::vector<Event> lost = Events::Get().Of(NET_EVENT_SERVERLOST);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].id, server);
  Forget(server);

  // The same heartbeat went out again and again before the link was given up.
  std::map<std::string, int> chb;
  for (const std::string& line : sim->AllReceivedLines())
    if (line.rfind("CHB ", 0) == 0) ++chb[line];
  int most = 0;
  for (auto& [l, n] : chb) most = std::max(most, n);
  EXPECT_EQ(most, 5) << "one heartbeat and four resends";
}

TEST_F(ControlTest, AnsweredHeartbeatsKeepTheServer) {
  VennetTimings t = FastTimings();
  t.heartbeatMsec = 150;
  t.retryMsec = 100;
  Vennet::SetTimingsForTest(t);
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);
  auto heartbeats = [sim] {
    std::vector<std::string> out;
    for (const std::string& line : sim->AllReceivedLines())
      if (line.rfind("CHB ", 0) == 0) out.push_back(line);
    return out;
  };
  // Time-outs are scanned about every 2 s, so three heartbeats take a few seconds; an
  // unanswered one would have been given up half a second after it went out.
  ASSERT_TRUE(WaitUntil([&] { return heartbeats().size() >= 3; }, 10000));
  EXPECT_TRUE(Events::Get().Of(NET_EVENT_SERVERLOST).empty());
  const std::vector<std::string> seen = heartbeats();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size())
      << "an answered heartbeat was resent";
  ServerInfoList l;
  vn->GetAllServerDetailInfo(l);
  EXPECT_EQ(l.size(), 1u);
  vn->FreeListInfo(l);
}

TEST_F(ControlTest, DroppedControlLinkLosesTheServerOnce) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);
  FetchDirectory(server);
  ASSERT_EQ(sim->DropControlLinks(), 1);

  ASSERT_TRUE(WaitUntil([] { return !Events::Get().Of(NET_EVENT_SERVERLOST).empty(); }));
  ASSERT_TRUE(WaitUntil([&] {
    ServerInfoList l;
    vn->GetAllServerDetailInfo(l);
    const bool empty = l.empty();
    vn->FreeListInfo(l);
    return empty;
  }));
  const std::vector<Event> lost = Events::Get().Of(NET_EVENT_SERVERLOST);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].id, server);
  Forget(server);
  // Its cameras go with it (the session leaves the server list just before it is deleted
  // with its cameras), and commands to them find nothing.
  EXPECT_TRUE(WaitUntil([&] {
    tagCameraInfo cam{};
    return vn->GetCamDetailInfo(kCam10, cam) == VN_NOTFOUND_CAMERA;
  }));
  EXPECT_EQ(vn->QorSendCommand(kCam10, "TCAMC 5, 10 1\r\n"), VN_NOTFOUND_CAMERA);
  EXPECT_EQ(vn->DisconnectServer(server), VN_NOTFOUND_SERVER);
}

}  // namespace
