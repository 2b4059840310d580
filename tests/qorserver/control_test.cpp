// The control port at byte level: login, heartbeat, stream commands, camera commands, notices.
#include <gtest/gtest.h>

#include "qorserver/Simulator.h"
#include "sim_test_support.h"

namespace {

using simtest::Conn;

// Drives the simulator's control port over real sockets and checks the exact lines that come back.
// A test opens a Conn, usually logs in through simtest::Login, sends CRLF-ended commands and reads
// the replies in order; server-side events are raised by calling the simulator directly and read
// from the same connection. A reply repeats the number of the command it answers, which is how the
// tests pair them. Since lines are read strictly in sequence, one left unread shifts every later
// check on that connection. SetUp starts a new simulator for each test, so sessions and settings
// do not carry over.
class ControlPortTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use sim_ without
  // checking that it started.
  void SetUp() override {
    sim_ = std::make_unique<qorsim::Simulator>(simtest::SmallConfig());
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
  }
  std::unique_ptr<qorsim::Simulator> sim_;
};

// Only the distances are checked, not absolute numbers, because the ports are read back from the
// running simulator.
TEST_F(ControlPortTest, PortsKeepTheirFixedDistances) {
  EXPECT_EQ(sim_->ControlPort() + 1, sim_->DirPort());
  EXPECT_EQ(sim_->InfoPort() - 1, sim_->MediaLinkPort());
  EXPECT_NE(0, sim_->UdpMediaPort());
}

TEST_F(ControlPortTest, LoginSendsActportAndSevernameBefore230) {
  Conn c(sim_->ControlPort());
  ASSERT_TRUE(c.Send("USER 17, admin\r\n"));
  // The number 17 from the USER line comes back in the reply, and 18 from PASS comes back in the
  // 230 line below.
  EXPECT_EQ("331 17, Id is OK, authentication required", c.ReadLine());
  ASSERT_TRUE(c.Send("PASS 18, secret\r\n"));
  const std::string actport = c.ReadLine();
  const std::string severname = c.ReadLine();
  const std::string done = c.ReadLine();
  // "ACTPORT <seq>, <info port>" then "SEVERNAME <seq>, <link id>", then the reply.
  ASSERT_EQ(0u, actport.rfind("ACTPORT ", 0)) << actport;
  // The text after the comma and space is the parameter list. Here it is the info port alone, so
  // the whole remainder can be compared.
  EXPECT_EQ(std::to_string(sim_->InfoPort()), actport.substr(actport.find(", ") + 2));
  ASSERT_EQ(0u, severname.rfind("SEVERNAME ", 0)) << severname;
  const int linkId = std::atoi(severname.substr(severname.find(", ") + 2).c_str());
  EXPECT_GT(linkId, 0);
  EXPECT_EQ("230 18, Id Authentication ok", done);

  const auto sessions = sim_->Sessions();
  ASSERT_EQ(1u, sessions.size());
  // The link id announced by SEVERNAME is the id under which the simulator lists the session, so
  // it can also be used to look up that connection's received lines, which are stored without
  // their CRLF.
  EXPECT_EQ(linkId, sessions[0].id);
  EXPECT_TRUE(sessions[0].loggedIn);
  EXPECT_EQ("admin", sessions[0].user);
  EXPECT_EQ((std::vector<std::string>{"USER 17, admin", "PASS 18, secret"}), sim_->ReceivedLines(linkId));
}

struct LoginCase {
  const char* user;
  const char* password;
  const char* userReply;
  const char* passReply;  // nullptr: PASS not sent
};

void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.user << "/" << c.password;
}

// Deriving from ControlPortTest gives every row its own simulator, so a refused login cannot
// influence the next row.
class LoginOutcomes : public ControlPortTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginOutcomes, ReplyCodes) {
  const LoginCase& lc = GetParam();
  Conn c(sim_->ControlPort());
  c.Send(std::string("USER 5, ") + lc.user + "\r\n");
  EXPECT_EQ(lc.userReply, c.ReadLine());
  c.Send(std::string("PASS 6, ") + lc.password + "\r\n");
  const std::string reply = c.ReadLine();
  // A successful login puts ACTPORT and SEVERNAME ahead of the 230 line, so two lines are consumed
  // before comparing. A refusal is a single line and is compared directly.
  if (std::string(lc.passReply).rfind("230", 0) == 0) {
    EXPECT_EQ(0u, reply.rfind("ACTPORT", 0)) << reply;
    c.ReadLine();
    EXPECT_EQ(lc.passReply, c.ReadLine());
  } else {
    EXPECT_EQ(lc.passReply, reply);
    // A refused login is not a session that notices reach, and commands stay refused.
    EXPECT_EQ(0, sim_->RaiseAlarm(1, 1));
    c.Send("CHB 7, \r\n");
    EXPECT_EQ("530 7, Permission denied", c.ReadLine());
  }
}

// The password is accepted as plain text or in its transformed form. "Secret" shows that case
// matters, and the second digest differs from the right one only in its last digit. An unknown
// user is refused at USER already, and the PASS that follows gets 530 rather than 431.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginOutcomes,
    ::testing::Values(LoginCase{"admin", "secret", "331 5, Id is OK, authentication required",
                                "230 6, Id Authentication ok"},
                      // The transform the client applies when its marker file is present.
                      LoginCase{"admin", "b67b24471b94fc0c92d2926475be",
                                "331 5, Id is OK, authentication required", "230 6, Id Authentication ok"},
                      LoginCase{"admin", "Secret", "331 5, Id is OK, authentication required",
                                "431 6, Authentication failed"},
                      LoginCase{"admin", "b67b24471b94fc0c92d2926475bf",
                                "331 5, Id is OK, authentication required", "431 6, Authentication failed"},
                      LoginCase{"nobody", "secret", "530 5, Permission denied", "530 6, Permission denied"}));

TEST_F(ControlPortTest, HeartbeatIsAnsweredUnlessSilent) {
  Conn c(sim_->ControlPort());
  ASSERT_GT(simtest::Login(c, "admin", "secret"), 0);
  c.Send("CHB 300, \r\n");
  EXPECT_EQ("200 300, Command OK", c.ReadLine());
  sim_->SetHeartbeatSilent(true);
  c.Send("CHB 301, \r\n");
  // An empty string means that no line arrived within 300 ms.
  EXPECT_EQ("", c.ReadLine(300));
  sim_->SetHeartbeatSilent(false);
  // Reading 302 as the very next line also shows that the ignored 301 was dropped, not queued for
  // a late answer.
  c.Send("CHB 302, \r\n");
  EXPECT_EQ("200 302, Command OK", c.ReadLine());
}

TEST_F(ControlPortTest, ChannelAnnouncesAcdportThenReplies) {
  Conn c(sim_->ControlPort());
  ASSERT_GT(simtest::Login(c, "admin", "secret"), 0);
  const uint32_t word = qorsim::ChannelWord(10, 2);
  c.Send("CHANNEL 40, " + std::to_string(word) + " port 7000\r\n");
  const std::string acd = c.ReadLine();
  ASSERT_EQ(0u, acd.rfind("ACDPORT ", 0)) << acd;
  int streamId = 0, camera = 0, port = 0;
  // Requiring three converted fields rejects an ACDPORT line that is cut short, before the values
  // are used.
  ASSERT_EQ(3, std::sscanf(acd.c_str() + acd.find(", ") + 2, "%d %d %d", &streamId, &camera, &port)) << acd;
  EXPECT_GT(streamId, 0);
  EXPECT_EQ(10, camera);
  EXPECT_EQ(sim_->UdpMediaPort(), port);
  EXPECT_EQ("200 40, Command OK", c.ReadLine());

  // Unknown channel (camera 10 has no channel 1) and unknown camera: 421, no ACDPORT.
  c.Send("CHANNEL 41, " + std::to_string(qorsim::ChannelWord(10, 1)) + " port 7000\r\n");
  EXPECT_EQ("421 41, Channel not found", c.ReadLine());
  // Each refusal is read at once under its own number, so an ACDPORT sent ahead of the 421 would
  // fail the comparison.
  c.Send("CHANNEL 42, 999 port 7000\r\n");
  EXPECT_EQ("421 42, Channel not found", c.ReadLine());
  // START without an accepted CHANNEL.
  c.Send("START 43, 11\r\n");
  EXPECT_EQ("421 43, Channel not found", c.ReadLine());
  // Malformed CHANNEL.
  c.Send("CHANNEL 44, 10 port\r\n");
  EXPECT_EQ("501 44, Syntax error(invalid arguments)", c.ReadLine());
  c.Send("QUIT 45, 10\r\n");
  EXPECT_EQ("200 45, Command OK", c.ReadLine());
}

TEST_F(ControlPortTest, CameraCommandsAreAnsweredWithTconfigCarryingTheChannelWord) {
  Conn c(sim_->ControlPort());
  ASSERT_GT(simtest::Login(c, "admin", "secret"), 0);
  // The reply is a TCONFIG line that repeats the command's number, its channel word and its name,
  // followed by the outcome. An unknown camera is reported in that same form as NOCAMERA, while an
  // unknown command gets a plain 500.
  c.Send("TCAMC 1234, 65546 Left 50\r\n");
  EXPECT_EQ("TCONFIG 1234, 65546 TCAMC OK", c.ReadLine());
  c.Send("TREBOOT 1235, 999\r\n");
  EXPECT_EQ("TCONFIG 1235, 999 TREBOOT NOCAMERA", c.ReadLine());
  c.Send("FROB 1236, 1\r\n");
  EXPECT_EQ("500 1236, Syntax error(unrecognized command)", c.ReadLine());
}

TEST_F(ControlPortTest, UartDataIsEchoedAndTalkbackIsKeptWithoutReply) {
  Conn c(sim_->ControlPort());
  ASSERT_GT(simtest::Login(c, "admin", "secret"), 0);
  // Escaped bytes: 'a', space, 'b', comma, NUL.
  c.Send("TUARTDAT 50, 10 a\\sb\\c\\0\r\n");
  const std::string echo = c.ReadLine();
  ASSERT_EQ(0u, echo.rfind("TUARTDAT ", 0)) << echo;
  // The echo is compared in escaped form, as it travels on the line. A raw space or comma in the
  // data would be taken for a separator.
  EXPECT_EQ("10 a\\sb\\c\\0", echo.substr(echo.find(", ") + 2));

  // Data longer than one parameter comes back in pieces of at most 63 characters, never
  // splitting an escape pair, each a notice with exactly two parameters.
  std::string longData;
  // Each round adds three characters, x and the escape pair for a space, giving 120 in all. Sent
  // as two parameters of 60, the cut falls between units, and the answer fits into two pieces
  // because 120 is below 2 times 63.
  for (int i = 0; i < 40; ++i) longData += "x\\s";
  c.Send("TUARTDAT 51, 10 " + longData.substr(0, 60) + " " + longData.substr(60) + "\r\n");
  std::string rebuilt;
  for (int i = 0; i < 2; ++i) {
    const std::string piece = c.ReadLine();
    const std::string params = piece.substr(piece.find(", ") + 2);
    ASSERT_EQ(0u, params.rfind("10 ", 0)) << piece;
    const std::string data = params.substr(3);
    EXPECT_LE(data.size(), 63u);
    EXPECT_EQ(std::string::npos, data.find(' '));
    // A piece ending in a backslash would mean that an escape pair had been cut in half.
    EXPECT_NE('\\', data.back());
    rebuilt += data;
  }
  // The separator between the two sent parameters is not part of the data, so the joined pieces
  // equal the string without it.
  EXPECT_EQ(longData, rebuilt);

  c.Send("TAUDDAT 52, 65546 \\0\\1AB ab\\s\r\nCHB 53, \r\n");
  EXPECT_EQ("200 53, Command OK", c.ReadLine());  // the first reply is the heartbeat's
  // The length of 6 must be given because the first byte is NUL; built from the pointer alone, the
  // string would be empty. Waiting for the heartbeat reply first ensures that the earlier talkback
  // line has been handled.
  EXPECT_EQ(std::string("\0AB"
                        "ab ",
                        6),
            sim_->TalkbackBytes(65546));
}

TEST_F(ControlPortTest, NoticesReachLoggedInSessionsInOrder) {
  Conn admin(sim_->ControlPort());
  Conn op(sim_->ControlPort());
  Conn anonymous(sim_->ControlPort());
  ASSERT_GT(simtest::Login(admin, "admin", "secret"), 0);
  ASSERT_GT(simtest::Login(op, "op", "op1"), 0);

  // Each Raise call returns how many sessions it reached: 2 for admin and op, and 1 when a user
  // name narrows it. The connection that never logged in is not counted.
  EXPECT_EQ(2, sim_->RaiseTermRefresh(65546, 1));
  EXPECT_EQ(2, sim_->RaiseAlarm(5, 3));
  EXPECT_EQ(1, sim_->RaiseMotion(6, "op"));
  EXPECT_EQ(2, sim_->RaiseMotion(7, 2));
  EXPECT_EQ(2, sim_->RaiseDiskFull(1));
  EXPECT_EQ(2, sim_->RaiseUartData(10, "a b"));
  EXPECT_EQ(2, sim_->RaiseRawNotice("DELSTATION 9, 0"));

  // Keeps everything from the first space on, so the checks can look for the parameters without
  // knowing the sequence number in front of the comma.
  auto params = [](const std::string& line) { return line.substr(line.find(' ')); };
  // Seven notices are raised but admin gets six: motion 6 was addressed to op, so admin's only
  // MOTIONDETECTION is the one for 7.
  const std::vector<std::string> expectedAdmin = {"TERMREFRESH", "ALARM",    "MOTIONDETECTION",
                                                  "DISKFULL",    "TUARTDAT", "DELSTATION"};
  std::vector<std::string> got;
  for (size_t i = 0; i < expectedAdmin.size(); ++i) got.push_back(admin.ReadLine());
  for (size_t i = 0; i < expectedAdmin.size(); ++i) {
    EXPECT_EQ(0u, got[i].rfind(expectedAdmin[i] + " ", 0)) << got[i];
  }
  EXPECT_NE(std::string::npos, params(got[0]).find(", 65546 1")) << got[0];
  EXPECT_NE(std::string::npos, params(got[1]).find(", 5 3")) << got[1];
  EXPECT_NE(std::string::npos, params(got[2]).find(", 7 2")) << got[2];
  EXPECT_NE(std::string::npos, params(got[3]).find(", 1")) << got[3];
  EXPECT_NE(std::string::npos, params(got[4]).find(", 10 a\\sb")) << got[4];
  // A raw notice is sent exactly as given, including its own number, so the whole line can be
  // compared.
  EXPECT_EQ("DELSTATION 9, 0", got[5]);

  EXPECT_EQ(0u, op.ReadLine().rfind("TERMREFRESH", 0));
  op.ReadLine();  // ALARM
  const std::string motion = op.ReadLine();
  EXPECT_NE(std::string::npos, motion.find(", 6")) << motion;
  // The motion notice addressed to a user carries just the one number, so there must be no space
  // after the comma and its blank.
  EXPECT_EQ(std::string::npos, motion.substr(motion.find(", ") + 2).find(' ')) << "one parameter only";
  EXPECT_EQ("", anonymous.ReadLine(200));
}

TEST_F(ControlPortTest, StartVidsAnswerIsRecorded) {
  Conn c(sim_->ControlPort());
  ASSERT_GT(simtest::Login(c, "admin", "secret"), 0);
  ASSERT_EQ(1, sim_->RaiseStartVids(10, 1));
  const std::string notice = c.ReadLine();
  ASSERT_EQ(0u, notice.rfind("TSTARTVIDS ", 0)) << notice;
  // The 11 skips "TSTARTVIDS " with its blank, and atoi stops at the comma. The answer has to
  // carry this number.
  const int seq = std::atoi(notice.c_str() + 11);
  EXPECT_EQ(", 10 1", notice.substr(notice.find(',')));
  c.Send("600 " + std::to_string(seq) + ", Command OK\r\n");
  // Sending only hands the line to the socket, so the test waits up to 2 seconds for the simulator
  // to record it before indexing the first answer.
  ASSERT_TRUE(sim_->WaitUntil([&] { return !sim_->StartVidsAnswers().empty(); }, 2000));
  EXPECT_EQ("600 " + std::to_string(seq) + ", Command OK", sim_->StartVidsAnswers()[0]);
}

TEST_F(ControlPortTest, DropByUserClosesOnlyThatUsersLinks) {
  Conn admin(sim_->ControlPort());
  Conn op(sim_->ControlPort());
  ASSERT_GT(simtest::Login(admin, "admin", "secret"), 0);
  ASSERT_GT(simtest::Login(op, "op", "op1"), 0);
  EXPECT_EQ(1, sim_->DropControlLinks("op"));
  EXPECT_TRUE(op.ClosedByPeer());
  admin.Send("CHB 9, \r\n");
  EXPECT_EQ("200 9, Command OK", admin.ReadLine());
  // The session list may catch up later than the socket closes. The condition holds whether op's
  // entry has gone or is still listed as not connected.
  EXPECT_TRUE(sim_->WaitUntil(
      [&] {
        for (const auto& s : sim_->Sessions()) {
          if (s.user == "op" && s.connected) return false;
        }
        return true;
      },
      2000));
}

TEST_F(ControlPortTest, OverlongLineEndsOnlyThatConnection) {
  Conn bad(sim_->ControlPort());
  Conn good(sim_->ControlPort());
  ASSERT_GT(simtest::Login(good, "admin", "secret"), 0);
  // 70000 characters without a line end: the simulator has to close the link while still waiting
  // for a complete line.
  bad.Send(std::string(70000, 'A'));
  EXPECT_TRUE(bad.ClosedByPeer());
  good.Send("CHB 77, \r\n");
  EXPECT_EQ("200 77, Command OK", good.ReadLine());
}

// The pauses make it likely that the pieces arrive separately, with a command word cut in two and
// CR parted from LF. The last write holds two commands, and CHB must be handled after PASS has
// completed the login, or it would get 530 instead of 200.
TEST_F(ControlPortTest, LinesSplitAcrossWritesAndJoinedInOneAreAllHandled) {
  Conn c(sim_->ControlPort());
  c.Send("US");
  usleep(50000);
  c.Send("ER 1, admin\r");
  usleep(50000);
  c.Send("\nPASS 2, secret\r\nCHB 3, \r\n");
  EXPECT_EQ(0u, c.ReadLine().rfind("331 1", 0));
  c.ReadLine();
  c.ReadLine();
  EXPECT_EQ(0u, c.ReadLine().rfind("230 2", 0));
  EXPECT_EQ("200 3, Command OK", c.ReadLine());
}

TEST_F(ControlPortTest, ScriptPortCommandsDriveTheSimulator) {
  // The script port works on the fixture's simulator through a plain pointer. As a local it is
  // destroyed before sim_, so the pointer stays valid for its whole life.
  qorsim::ControlPort script(sim_.get());
  std::string error;
  ASSERT_TRUE(script.Start("127.0.0.1", 0, &error)) << error;
  Conn c(sim_->ControlPort());
  ASSERT_GT(simtest::Login(c, "admin", "secret"), 0);

  // Over the socket: one answer line per command line.
  Conn s(script.Port());
  s.Send("notice ALARM 5 1\nnotice MOTIONDETECTION 4\nraw DISKFULL 3, 0\n");
  // Three answers of "OK 1" plus a newline are 5 bytes each, 15 together. The 1 is the number of
  // sessions reached.
  const std::string answers = s.ReadExact(15);
  EXPECT_EQ("OK 1\nOK 1\nOK 1\n", answers);
  const std::string alarm = c.ReadLine();
  EXPECT_EQ(", 5 1", alarm.substr(alarm.find(','))) << alarm;
  const std::string motion = c.ReadLine();
  EXPECT_EQ(", 4", motion.substr(motion.find(','))) << motion;
  EXPECT_EQ("DISKFULL 3, 0", c.ReadLine());

  struct Case {
    const char* command;
    const char* answerStart;
  };
  // The order matters, because the commands change the running simulator: "silent on" stays in
  // force until after the loop, where its effect is checked, and the "sessions" row needs admin to
  // be still connected.
  const Case cases[] = {
      {"notice ALARM 5", "ERR usage"},
      {"notice BOGUS 1 2", "ERR usage"},
      {"silent maybe", "ERR usage"},
      {"frobnicate", "ERR unknown"},
      {"", "ERR empty"},
      {"silent on", "OK"},
      {"sessions", "OK 1:admin:in:up"},
      {"tcpmedia pause", "OK"},
      {"drop nobody", "OK 0"},
  };
  for (const Case& k : cases) {
    // Only the start of the answer is compared, so the text after it is free. The second Execute
    // runs only when the check fails, because GoogleTest evaluates the streamed message just then.
    EXPECT_EQ(0u, script.Execute(k.command).rfind(k.answerStart, 0))
        << k.command << " -> " << script.Execute(k.command);
  }
  // "silent on" took effect.
  c.Send("CHB 5, \r\n");
  EXPECT_EQ("", c.ReadLine(300));
  EXPECT_EQ("OK", script.Execute("silent off"));
  EXPECT_EQ("OK 1", script.Execute("drop admin"));
  EXPECT_TRUE(c.ClosedByPeer());
  script.Stop();
}

}  // namespace
