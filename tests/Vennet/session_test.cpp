/*
 * Drives client sessions (ServerEngine) against scripted loopback peers and checks what they send,
 * how they react to replies and notices, and which events they raise. A test starts a control
 * script on its own thread, logs a session in, lets the script send lines, and then compares the
 * recorded events, replies and session fields. The Vennet instance, its timings, the event log and
 * the sequence number counter are shared by the tests here, so a test that needs other timings
 * sets them itself and the fixture puts them back. Script lambdas write into locals of the test,
 * so join the control peer before reading those.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CommonUtilitiesLib/OS.h"
#include "ServerEngine.h"
#include "Vennet/scripted_peer.h"
#include "platform/paths.h"
#include "protocol/VennetProto.h"
#include "vennet/Vennet.h"

namespace {

// Set up during static initialization, so the environment is registered before the tests run. The
// framework takes ownership of the object, so nothing here may delete it.
const ::testing::Environment* const kReleaseAtExit =
    ::testing::AddGlobalTestEnvironment(new peer::ReleaseAtExit);

using peer::ControlPeer;
using peer::EventLog;
using peer::InfoPeer;
using peer::LogCapture;

// Short waits keep the suite fast. The heartbeat interval is not set here, so the tests about
// heartbeats shorten it themselves.
VennetTimings TestTimings() {
  VennetTimings t;
  t.startupSettleMsec = 20;
  t.replyWaitMsec = 2000;
  t.retryMsec = 100;
  t.dataWaitMsec = 2000;
  return t;
}

class SessionTest : public ::testing::Test {
 protected:
  // The event handler sits on the shared instance, so setting it once serves all tests of this
  // fixture.
  static void SetUpTestSuite() {
    Vennet::SetTimingsForTest(TestTimings());
    Vennet::GetInstance()->SetQorEventHandlerFunc(&EventLog::Handler);
  }

  // Some tests shorten the reply wait or the heartbeat, so the timings are put back before each
  // test. The log is emptied as well, because many checks count events and would also count those
  // of an earlier test.
  void SetUp() override {
    Vennet::SetTimingsForTest(TestTimings());
    EventLog::Get().Clear();
  }

  // A session the test holds a reference on, so it cannot delete itself while the test
  // still looks at it; End gives it up.
  static ServerEngine* NewEngine(uint16_t port, const char* password = "secret") {
    // 10000 is the server id: it comes back in the task name and as the id of the server-lost
    // event.
    auto* engine = new ServerEngine(Vennet::GetInstance(), 10000, "127.0.0.1", port, "admin", password);
    engine->IncrRefCount();
    return engine;
  }
  // Kill needs a valid engine, so the reference is given up last. The engine may be gone
  // afterwards, so callers must not touch the pointer again.
  static void End(ServerEngine* engine) {
    engine->Kill();
    engine->DecrRefCount();
  }

  // A logged-in session with camera 10 (online) in group 1. The control script runs
  // after the login.
  ServerEngine* LoggedIn(ControlPeer& ctl, InfoPeer& info, std::function<void(ControlPeer&)> script) {
    // The port is read here and captured by value, so the script does not touch the InfoPeer from
    // its own thread.
    const int infoPort = info.Port();
    // The peer has to be running before Connect, which waits for its replies. The script is copied
    // into the lambda because it runs on after this function has returned; whatever it captures by
    // reference must live until the join.
    ctl.Run([infoPort, script](ControlPeer& p) {
      if (p.AnswerLogin(infoPort)) script(p);
    });
    ServerEngine* engine = NewEngine(ctl.Port());
    // Group and camera are in place before Connect, so a notice sent right after the login already
    // finds camera 10.
    auto* group = new CameraGroup(1, 10000, "g", "", 0);
    engine->AddGroup(group);
    group->AddCamera(new Camera(10, 1, "10.0.0.10", 0, "cam10", "", 0));
    // An ASSERT cannot be used in a function that returns a value, so the test carries on with the
    // engine even if the login failed.
    EXPECT_EQ(engine->Connect(), 0);
    return engine;
  }

  // Notices are handled in order: once the sentinel's alarm is seen, every line before it
  // has been dispatched.
  static std::string Sentinel(int id) { return "ALARM 1, " + std::to_string(id) + " 0\r\n"; }
  // Polls for up to 5 seconds (250 rounds of 20 ms). It matches on the id, so the sentinel id must
  // differ from the other alarms the test sends.
  static bool WaitSentinel(int id) {
    for (int i = 0; i < 250; ++i) {
      for (const peer::Event& e : EventLog::Get().Events())
        if (e.kind == NET_EVENT_ALARM && e.id == id) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Copies the matching events in log order, so an index into the result tells which came first.
  static std::vector<peer::Event> EventsOf(NET_ENG_EVENT kind) {
    std::vector<peer::Event> out;
    for (const peer::Event& e : EventLog::Get().Events())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
};

TEST_F(SessionTest, LoginSendsUserAndPassThenProbesTheInformationPort) {
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("Qor Test Server", 3));
  std::string userLine;
  ctl.Run([&](ControlPeer& p) {
    // A failed ASSERT inside the script only leaves the lambda; the test body goes on and fails at
    // its own checks.
    ASSERT_TRUE(p.Accept());
    userLine = p.ReadLine();
    // The information port is announced before the USER command is answered, so the session knows
    // it by the time the login is accepted and the probe is due.
    p.Send("ACTPORT 0, " + std::to_string(info.Port()) + "\r\n");
    // Replies carry the number of the command they answer, which is why the script takes it from
    // the line it has just read.
    p.Send("331 " + std::to_string(peer::SeqOf(userLine)) + ", Id is OK, authentication required\r\n");
    std::string pass = p.ReadLine();
    EXPECT_TRUE(std::regex_match(pass, std::regex(R"(PASS \d+, secret)"))) << pass;
    p.Send("230 " + std::to_string(peer::SeqOf(pass)) + ", Id Authentication ok\r\n");
  });
  auto* engine = NewEngine(ctl.Port());
  EXPECT_STREQ(engine->GetName(), "live_Server_10000_Task");
  ASSERT_EQ(engine->Connect(), 0);
  ctl.Join();
  EXPECT_TRUE(std::regex_match(userLine, std::regex(R"(USER \d+, admin)"))) << userLine;
  EXPECT_TRUE(engine->IsActive());
  EXPECT_EQ(engine->infoPort, info.Port());
  // The probe is matched with its CR LF because the whole request is compared. Unlike USER and
  // PASS it has no comma or text after the number.
  EXPECT_TRUE(std::regex_match(info.LastRequest(), std::regex("SEVERNAME \\d+\r\n"))) << info.LastRequest();
  EXPECT_STREQ(engine->GetInfo().name, "Qor Test Server");
  EXPECT_EQ(engine->GetInfo().state, 3);
  EXPECT_EQ(engine->GetRefCount(), 1u) << "only the test's own reference is left";
  End(engine);
}

// One way to be refused. A null passCode means the login already ends at the USER reply, so no
// PASS is expected.
struct Refusal {
  const char* userCode;
  const char* passCode;
  int result;
  const char* logLine;
};

// 331 moves the login on to PASS; other USER codes end it. At either step a credentials code (530,
// and 431 for PASS) gives -2 and the remaining codes give -11, while the log text tells which step
// failed.
TEST_F(SessionTest, RefusedLoginsReturnTheirCodes) {
  const Refusal cases[] = {
      {"331", "530", -2, "Psw is error with code -2."},   {"331", "431", -2, "Psw is error with code -2."},
      {"331", "500", -11, "Psw is error with code -11."}, {"530", nullptr, -2, "AUTHFAIL with code -2."},
      {"421", nullptr, -11, "AUTHFAIL with code -11."},
  };
  LogCapture log;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.userCode) + "/" + (c.passCode ? c.passCode : "-"));
    ControlPeer ctl;
    InfoPeer info(InfoPeer::Answer("x", 0));
    const int infoPort = info.Port();
    ctl.Run([&c, infoPort](ControlPeer& p) {
      // The 230 only fills the argument when USER is refused, as the session should not get as far
      // as PASS.
      p.AnswerLogin(infoPort, c.userCode, c.passCode ? c.passCode : "230");
    });
    auto* engine = NewEngine(ctl.Port());
    EXPECT_EQ(engine->Connect(), c.result);
    EXPECT_FALSE(engine->IsActive());
    EXPECT_TRUE(log.Contains(c.logLine));
    ctl.Join();
    End(engine);
  }
}

TEST_F(SessionTest, UnansweredUserTimesOutWithMinus11) {
  VennetTimings t = TestTimings();
  // Shortened so that the timeout comes well before the 1500 ms for which the script keeps
  // listening. The session therefore gives up on its own timer, not because the script has ended.
  t.replyWaitMsec = 300;
  Vennet::SetTimingsForTest(t);
  ControlPeer ctl;
  ctl.Run([](ControlPeer& p) {
    ASSERT_TRUE(p.Accept());
    EXPECT_EQ(p.ReadLine().rfind("USER ", 0), 0u);
    p.ReadLine(1500);  // nothing more arrives: the client gave up
  });
  LogCapture log;
  auto* engine = NewEngine(ctl.Port());
  EXPECT_EQ(engine->Connect(), -11);
  EXPECT_TRUE(log.Contains("AUTHFAIL with code -11."));
  ctl.Join();
  End(engine);
}

TEST_F(SessionTest, ConnectRefusedOrNoInformationFails) {
  {
    uint16_t closedPort = 0;  // any free port
    // Listening on port 0 lets the system choose a port and writes it back. Closing the socket
    // then leaves a port number at which a connect is refused.
    int fd = peer::Listen(&closedPort);
    close(fd);  // nobody listens there any more
    VennetTimings t = TestTimings();
    t.replyWaitMsec = 300;
    Vennet::SetTimingsForTest(t);
    auto* engine = NewEngine(closedPort);
    EXPECT_EQ(engine->Connect(), -1);
    End(engine);
  }
  // The second case needs a complete login, so it gets the normal reply wait back.
  Vennet::SetTimingsForTest(TestTimings());
  {
    // The information port closes without an answer.
    InfoPeer info("");
    ControlPeer ctl;
    const int infoPort = info.Port();
    ctl.Run([infoPort](ControlPeer& p) { p.AnswerLogin(infoPort); });
    LogCapture log;
    auto* engine = NewEngine(ctl.Port());
    EXPECT_EQ(engine->Connect(), -1);
    EXPECT_TRUE(log.Contains("Fail to get Server Info, pls. check network, or open the port " +
                             std::to_string(infoPort) + "."));
    ctl.Join();
    End(engine);
  }
}

// A cut answer still lets Connect succeed, unlike an empty one. The name starts at byte 24, so 30
// bytes leave six characters, "Qor No", and 20 bytes leave the default name. At 243 bytes the name
// is whole but the state is not, so the state stays 0 instead of taking a partial value.
TEST_F(SessionTest, ShortInformationAnswerKeepsTheFieldsItDoesNotReach) {
  struct Case {
    std::string answer;
    const char* name;
    int32_t state;
  };
  std::string full = InfoPeer::Answer("Qor North", 7);
  const Case cases[] = {
      {full.substr(0, 30), "Qor No", 0},          // name cut where the bytes end, no state
      {full.substr(0, 20), "Unknown Server", 0},  // does not reach the name
      {full.substr(0, 243), "Qor North", 0},      // state incomplete
      {full, "Qor North", 7},
  };
  for (const Case& c : cases) {
    // The answer size tells the cases apart in a failure message.
    SCOPED_TRACE(c.answer.size());
    InfoPeer info(c.answer);
    ControlPeer ctl;
    const int infoPort = info.Port();
    ctl.Run([infoPort](ControlPeer& p) { p.AnswerLogin(infoPort); });
    auto* engine = NewEngine(ctl.Port());
    ASSERT_EQ(engine->Connect(), 0);
    EXPECT_STREQ(engine->GetInfo().name, c.name);
    EXPECT_EQ(engine->GetInfo().state, c.state);
    ctl.Join();
    End(engine);
  }
}

TEST_F(SessionTest, PasswordNeverReachesTheLog) {
  LogCapture log;
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  const int infoPort = info.Port();
  ctl.Run([infoPort](ControlPeer& p) { p.AnswerLogin(infoPort); });
  // An unusual password, so that finding it in the log could not be a chance match with other
  // text.
  auto* engine = NewEngine(ctl.Port(), "Zx9-unique-pw");
  ASSERT_EQ(engine->Connect(), 0);
  ctl.Join();
  // Shows that the password really went out on the wire; without this, its absence from the log
  // would prove nothing.
  EXPECT_TRUE(std::regex_match(ctl.PassLine(), std::regex(R"(PASS \d+, Zx9-unique-pw)"))) << ctl.PassLine();
  std::string text = log.Text();
  EXPECT_NE(text.find("Cmd is: PASS"), std::string::npos) << "the send is still logged";
  EXPECT_EQ(text.find("Zx9-unique-pw"), std::string::npos);
  End(engine);
}

TEST_F(SessionTest, ReplyArrivingBeforeTheWaitCompletesItAtOnce) {
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  ServerEngine* engine = LoggedIn(ctl, info, [](ControlPeer& p) {
    std::string line = p.ReadLine();
    p.Send("200 " + std::to_string(peer::SeqOf(line)) + ", Command OK\r\n");
  });
  const int seq = VennetProto::NextSeqNum();
  ASSERT_EQ(engine->SendCmd(VennetProto::CHANNEL, seq, "%d port %d", 10, 7000), 0);
  ctl.Join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply is in by now
  // Wait needs a locked mutex, and a private one will do because no shared data is read under it.
  OSMutex mine;
  mine.Lock();
  const int64_t start = OS::NowMsec();
  // The signal was raised before anyone waited, so the condition has to remember it. A lost signal
  // would use up the full 5000 ms, and the 2500 ms limit below lies clearly between the two
  // outcomes.
  engine->mChannelCond.Wait(&mine, 5000);
  const int64_t waited = OS::NowMsec() - start;
  mine.Unlock();
  EXPECT_LT(waited, 2500) << "the early signal was lost";
  // Taking a reply also removes its record, so the result can be fetched once; -9 means there is
  // no record under that number.
  EXPECT_EQ(engine->TakeReply(seq), 0);
  EXPECT_EQ(engine->TakeReply(seq), -9) << "the record is gone once taken";
  End(engine);
}

TEST_F(SessionTest, PendingRecordsFollowTheSendRules) {
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  std::vector<std::string> lines;
  ServerEngine* engine = LoggedIn(ctl, info, [&](ControlPeer& p) {
    // Three lines are expected: the audio command and the same START twice. Just one reply
    // follows, and the sentinel goes after it, so once the sentinel is seen the reply has been
    // handled too.
    for (int i = 0; i < 3; ++i) lines.push_back(p.ReadLine());
    p.Send("200 " + std::to_string(peer::SeqOf(lines[1])) + ", Command OK\r\n");
    p.Send(Sentinel(904));
  });
  // Talkback audio gets no reply, so nothing waits for one.
  const int audio = VennetProto::NextSeqNum();
  ASSERT_EQ(engine->SendCmd(VennetProto::TAUDDAT, audio, "%d %s", 10, "00ff"), 0);
  EXPECT_EQ(engine->TakeReply(audio), -9);
  // Sending under a number already pending replaces the record: one reply settles it.
  const int seq = VennetProto::NextSeqNum();
  ASSERT_EQ(engine->SendCmd(VennetProto::START, seq, "%d", 10), 0);
  ASSERT_EQ(engine->SendCmd(VennetProto::START, seq, "%d", 10), 0);
  ASSERT_TRUE(WaitSentinel(904));
  ctl.Join();
  EXPECT_EQ(lines[0], "TAUDDAT " + std::to_string(audio) + ", 10 00ff");
  EXPECT_EQ(lines[1], lines[2]);
  EXPECT_EQ(engine->TakeReply(seq), 0);
  // A second record under the same number would still be found here.
  EXPECT_EQ(engine->TakeReply(seq), -9);
  End(engine);
}

TEST_F(SessionTest, LinesAreDispatchedWholeWhateverTheReadBoundaries) {
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  // These two flags hold the peer between the halves of a line while the test looks at the log.
  std::atomic<bool> firstHalfSent{false};
  std::atomic<bool> secondHalfMayGo{false};
  ServerEngine* engine = LoggedIn(ctl, info, [&](ControlPeer& p) {
    // Two complete lines go out in one send, then a third without its end, so both splitting and
    // joining are covered.
    p.Send("ALARM 1, 21 5\r\nALARM 2, 22 6\r\n");
    p.Send("ALARM 3, 23 ");
    firstHalfSent = true;
    while (!secondHalfMayGo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p.Send("7\r\n");
  });
  ASSERT_TRUE(EventLog::Get().WaitFor(NET_EVENT_ALARM));
  while (!firstHalfSent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives the session time to read the unfinished line. If it were dispatched early, a third alarm
  // would show up in the count below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto alarms = EventsOf(NET_EVENT_ALARM);
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].id, 21);
  EXPECT_EQ(alarms[0].value, 5);
  EXPECT_EQ(alarms[1].id, 22);
  EXPECT_EQ(alarms[1].value, 6);
  secondHalfMayGo = true;
  // Alarm 23 doubles as the sentinel: its value 7 came in the second half, while its id came in
  // the first.
  ASSERT_TRUE(WaitSentinel(23));
  alarms = EventsOf(NET_EVENT_ALARM);
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_EQ(alarms[2].value, 7);
  ctl.Join();
  End(engine);
}

TEST_F(SessionTest, TermRefreshRaisesOnlyRealChangesOfKnownCameras) {
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  ServerEngine* engine = LoggedIn(ctl, info, [](ControlPeer& p) {
    p.Send("TERMREFRESH 1, 10 1\r\n");     // online -> offline
    p.Send("TERMREFRESH 2, 10 1\r\n");     // unchanged
    p.Send("TERMREFRESH 3, 11 0\r\n");     // no such camera
    p.Send("TERMREFRESH 4, 10 2\r\n");     // not a state
    p.Send("TERMREFRESH 5, 10\r\n");       // wrong count
    // Ids are cut to 16 bits, so 65546 - 65536 = 10 and state 0 brings camera 10 back online. That
    // is the second of the two expected changes.
    p.Send("TERMREFRESH 6, 65546 0\r\n");  // 65536 + 10 is camera 10
    p.Send(Sentinel(900));
  });
  ASSERT_TRUE(WaitSentinel(900));
  std::vector<peer::Event> changes;
  // Both kinds are collected in one pass to keep their order relative to each other, which two
  // EventsOf calls would lose.
  for (const peer::Event& e : EventLog::Get().Events())
    if (e.kind == NET_EVENT_CAMJOIN || e.kind == NET_EVENT_CAMEXIT) changes.push_back(e);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, NET_EVENT_CAMEXIT);
  EXPECT_EQ(changes[0].id, 10);
  EXPECT_EQ(changes[0].text, "0.0.0.0");
  EXPECT_EQ(changes[1].kind, NET_EVENT_CAMJOIN);
  EXPECT_EQ(changes[1].id, 10);
  EXPECT_EQ(engine->FindCamera(10)->GetInfo().state, 0);
  ctl.Join();
  End(engine);
}

TEST_F(SessionTest, NoticesRaiseTheirEventsWithTheirValues) {
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  ServerEngine* engine = LoggedIn(ctl, info, [](ControlPeer& p) {
    p.Send("MOTIONDETECTION 1, 31\r\n");
    p.Send("MOTIONDETECTION 2, 32 4\r\n");
    p.Send("TUARTDAT 3, 10 a5b6c7\r\n");
    p.Send("TUARTDAT 4, 10\r\n");  // wrong count: ignored
    // The value picks the event: 1 raises disk full, 0 raises disk OK, and 9 raises neither, hence
    // one of each below.
    p.Send("DISKFULL 5, 1\r\n");
    p.Send("DISKFULL 6, 0\r\n");
    p.Send("DISKFULL 7, 9\r\n");  // not a value
    p.Send("SEVERNAME 8, 4711\r\n");
    p.Send("ACDPORT 9, 77 10 9100\r\n");
    p.Send(Sentinel(901));
  });
  ASSERT_TRUE(WaitSentinel(901));
  auto motion = EventsOf(NET_EVENT_MOTION);
  ASSERT_EQ(motion.size(), 2u);
  EXPECT_EQ(motion[0].id, 31);
  EXPECT_EQ(motion[0].value, 99) << "one parameter means no value was given";
  EXPECT_EQ(motion[1].id, 32);
  EXPECT_EQ(motion[1].value, 4);
  auto uart = EventsOf(NET_EVENT_UARTDATA);
  ASSERT_EQ(uart.size(), 1u);
  EXPECT_EQ(uart[0].id, 10);
  EXPECT_EQ(uart[0].text, "a5b6c7");
  EXPECT_EQ(EventsOf(NET_EVENT_DISKFULL).size(), 1u);
  EXPECT_EQ(EventsOf(NET_EVENT_DISKOK).size(), 1u);
  // The SEVERNAME and ACDPORT notices are checked through the fields they set. ACDPORT carries
  // session id, camera id and media port in that order, so 77 and 9100 end up on camera 10.
  EXPECT_EQ(engine->linkId, 4711u);
  Camera* cam = engine->FindCamera(10);
  EXPECT_EQ(cam->sessionId, 77);
  EXPECT_EQ(cam->mediaPort, 9100);
  ctl.Join();
  End(engine);
}

TEST_F(SessionTest, VideoStartNoticeIsAcknowledgedWith600) {
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  std::string ack;
  ServerEngine* engine = LoggedIn(ctl, info, [&](ControlPeer& p) {
    p.Send("TSTARTVIDS 33, 10 1\r\n");
    ack = p.ReadLine();
  });
  // No sentinel is sent here, so the checks below count on the event being raised before the
  // acknowledgement goes out.
  ctl.Join();
  EXPECT_EQ(ack, "600 33, Command OK");
  auto starts = EventsOf(NET_EVENT_VIDEOSTART);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].id, 10);
  EXPECT_EQ(starts[0].value, 1);
  End(engine);
}

// Filled in by the ack callback and read by the test on another thread, so both sides hold the
// lock.
struct AckSeen {
  std::mutex lock;
  int32_t id = 0;
  std::string text;
  int calls = 0;
};
// The callback captures nothing and so cannot reach the test's locals; this function static is how
// it hands its results over.
AckSeen& Acks() {
  static AckSeen a;
  return a;
}

TEST_F(SessionTest, RepliesNobodyWaitsForGoToTheAckCallback) {
  Vennet::GetInstance()->SetQorAckCallbackFunc([](int32_t id, uint8_t* text, int32_t length) {
    std::lock_guard<std::mutex> g(Acks().lock);
    Acks().id = id;
    // The text is copied by its length, so the CR LF at the end of the reply is kept and compared
    // too.
    Acks().text.assign(reinterpret_cast<char*>(text), size_t(length));
    ++Acks().calls;
  });
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  ServerEngine* engine = LoggedIn(ctl, info, [](ControlPeer& p) {
    std::string line = p.ReadLine();
    p.Send("200 65000, Command OK\r\n");  // not pending: dropped
    p.Send("200 " + std::to_string(peer::SeqOf(line)) + ", Command OK\r\n");
    p.Send(Sentinel(902));
  });
  const int seq = VennetProto::NextSeqNum();
  // Nobody waits for this command's reply, so it goes to the callback with the command's first
  // parameter, 12, as the id.
  ASSERT_EQ(engine->SendCmd(VennetProto::TCAMC, seq, "%d %s", 12, "up"), 0);
  ASSERT_TRUE(WaitSentinel(902));
  {
    std::lock_guard<std::mutex> g(Acks().lock);
    EXPECT_EQ(Acks().calls, 1);
    EXPECT_EQ(Acks().id, 12);
    EXPECT_EQ(Acks().text, "200 " + std::to_string(seq) + ", Command OK\r\n");
  }
  EXPECT_EQ(engine->TakeReply(seq), -9) << "the record was freed after the callback";
  // The instance outlives this test, so a callback left in place would also receive the replies of
  // later tests.
  Vennet::GetInstance()->SetQorAckCallbackFunc(nullptr);
  ctl.Join();
  End(engine);
}

TEST_F(SessionTest, OverlongLineEndsTheSession) {
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  // 2045 characters and CR LF is the longest line there is room for.
  std::string longest = "ALARM 1, 41" + std::string(2045 - 12, ' ') + "8\r\n";
  // Checks the sum: 11 characters up to "41", 2033 spaces and the "8" make 2045, and CR LF brings
  // it to 2047.
  ASSERT_EQ(longest.size(), 2047u);
  ServerEngine* engine = LoggedIn(ctl, info, [&](ControlPeer& p) {
    p.Send(longest);
    p.Send(Sentinel(903));
    // 2100 characters without a line end cannot fit, so the session has to end. The sentinel
    // before them shows that the longest allowed line did no harm.
    p.Send(std::string(2100, 'A'));
    // Keeps the script listening, so that the loss comes from the overlong line and not from the
    // script ending first.
    p.ReadLine(2000);
  });
  ASSERT_TRUE(WaitSentinel(903));
  auto alarms = EventsOf(NET_EVENT_ALARM);
  ASSERT_GE(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].id, 41);
  EXPECT_EQ(alarms[0].value, 8);
  EXPECT_TRUE(EventLog::Get().WaitFor(NET_EVENT_SERVERLOST));
  EXPECT_FALSE(engine->IsActive());
  ctl.Join();
  End(engine);
}

TEST_F(SessionTest, UnansweredHeartbeatIsResentFourTimesThenTheServerIsLostOnce) {
  VennetTimings t = TestTimings();
  t.heartbeatMsec = 200;
  Vennet::SetTimingsForTest(t);
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  std::vector<std::string> heartbeats;
  ServerEngine* engine = LoggedIn(ctl, info, [&](ControlPeer& p) {
    // The first heartbeat gets a generous wait. After that, 1500 ms of silence, far more than the
    // 200 ms interval, means that no more are coming.
    for (std::string line = p.ReadLine(6000); !line.empty(); line = p.ReadLine(1500))
      heartbeats.push_back(line);
  });
  ASSERT_TRUE(EventLog::Get().WaitFor(NET_EVENT_SERVERLOST, 10000));
  ctl.Join();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // room for a wrong second report
  EXPECT_EQ(EventsOf(NET_EVENT_SERVERLOST).size(), 1u);
  EXPECT_EQ(EventsOf(NET_EVENT_SERVERLOST)[0].id, 10000);
  // The first send plus four resends makes five.
  ASSERT_EQ(heartbeats.size(), 5u);
  for (const std::string& h : heartbeats) EXPECT_EQ(h, heartbeats[0]) << "resends keep the first number";
  // A heartbeat has no text, but the comma and space after the number are still sent.
  EXPECT_TRUE(std::regex_match(heartbeats[0], std::regex(R"(CHB \d+, )"))) << heartbeats[0];
  EXPECT_FALSE(engine->IsActive());
  End(engine);
}

TEST_F(SessionTest, HeartbeatNeverUsesSequenceNumberZero) {
  VennetTimings t = TestTimings();
  t.heartbeatMsec = 200;
  Vennet::SetTimingsForTest(t);
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  std::vector<std::string> heartbeats;
  // The login takes three numbers (USER, PASS, the information probe); the heartbeat
  // after them would be 0.
  while (VennetProto::NextSeqNum() != 65532) {
  }
  ServerEngine* engine = LoggedIn(ctl, info, [&](ControlPeer& p) {
    for (std::string line = p.ReadLine(6000); !line.empty(); line = p.ReadLine(1500))
      heartbeats.push_back(line);
  });
  ASSERT_TRUE(EventLog::Get().WaitFor(NET_EVENT_SERVERLOST, 10000)) << "a heartbeat went unsupervised";
  ctl.Join();
  ASSERT_FALSE(heartbeats.empty());
  // With 65532 used up, USER takes 65533, PASS 65534 and the probe 65535. The 16-bit counter then
  // wraps, and 0 is skipped in favour of 1.
  EXPECT_EQ(peer::SeqOf(heartbeats[0]), 1);
  // The full set of resends shows that the heartbeat after the wrap is watched like any other.
  EXPECT_EQ(heartbeats.size(), 5u);
  End(engine);
}

TEST_F(SessionTest, AnsweredHeartbeatsKeepTheSessionAlive) {
  VennetTimings t = TestTimings();
  t.heartbeatMsec = 200;
  Vennet::SetTimingsForTest(t);
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  std::vector<int> seqs;
  ServerEngine* engine = LoggedIn(ctl, info, [&](ControlPeer& p) {
    while (seqs.size() < 3) {
      std::string line = p.ReadLine(6000);
      // Without a heartbeat the script stops, so the test fails on the count below instead of
      // hanging in this loop.
      if (line.empty()) return;
      seqs.push_back(peer::SeqOf(line));
      p.Send("200 " + std::to_string(seqs.back()) + ", Command OK\r\n");
    }
  });
  ctl.Join();
  ASSERT_EQ(seqs.size(), 3u);
  // A resend would repeat its number, so differing numbers show that each reply settled its
  // heartbeat.
  EXPECT_NE(seqs[0], seqs[1]) << "an answered heartbeat was resent";
  EXPECT_NE(seqs[1], seqs[2]);
  // Checked right after the join, before the heartbeats that now go unanswered can end the
  // session.
  EXPECT_TRUE(engine->IsActive());
  EXPECT_TRUE(EventsOf(NET_EVENT_SERVERLOST).empty());
  End(engine);
}

// Looks up the loaded address of Vennet::Initialize by its mangled name and asks which module
// contains it. The marker file is searched for beside that module, which need not be where the
// test program lies.
std::string LibraryDir() {
  void* sym = dlsym(RTLD_DEFAULT, "_ZN6Vennet10InitializeEv");
  return plat::ModuleDirOf(sym);
}

TEST(HashPassword, PlainWithoutMarkerDigestWithMarker) {
  const std::string marker = plat::JoinPath(LibraryDir(), "mimajiami");
  ASSERT_FALSE(plat::FileExists(marker)) << "left over from another run";
  // Room for 32 characters and the terminating zero, more than the 28 digits expected below.
  char out[33];
  ServerEngine::HashPassword(out, "secret");
  EXPECT_STREQ(out, "secret");

  { std::ofstream(marker).put('\n'); }
  ServerEngine::HashPassword(out, "secret");
  // Removed before the result is checked, because a marker left behind would switch later logins
  // to the digest and make the next run stop at the check above.
  std::remove(marker.c_str());
  // python3 -c "import hashlib; print(hashlib.md5(b'secret07:23').hexdigest()[:28])"
  EXPECT_STREQ(out, "b67b24471b94fc0c92d2926475be");

  // Looked up on every call: gone again, plain again.
  ServerEngine::HashPassword(out, "secret");
  EXPECT_STREQ(out, "secret");
}

}  // namespace
