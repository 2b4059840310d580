// Logging in to the simulator: ids, duplicates, refusals, argument checks, a server that drops
// new links, and the password transform marker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "ServerEngine.h"
#include "integration/sim_fixture.h"
#include "platform/paths.h"

namespace {

using namespace itest;

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

// Ids come from one process-wide counter that grows by 10000 per success and per duplicate,
// so the expected id depends on how many such logins this process has already made.
int gCounted = 0;
int32_t NextExpectedId() {
  return 10000 + 10000 * gCounted;
}

class LoginTest : public SimTest {
 protected:
  int Connect(qorsim::Simulator* sim, const char* user, const char* password, tagServerInfo* info,
              int32_t type = VN_CONNECT_UDP) {
    const int r = vn->Connect("127.0.0.1", sim->ControlPort(), user, password, info, type);
    if (r == 0 || r == VN_DUPLICATE) ++gCounted;
    if (r == 0) connected.push_back(info->id);
    return r;
  }
  void TearDown() override {
    for (int32_t id : connected) vn->DisconnectServer(id);
    SimTest::TearDown();
  }
  std::vector<int32_t> connected;
};

TEST_F(LoginTest, SuccessDuplicateAndOtherConnectType) {
  qorsim::Simulator* first = StartSim();
  qorsim::Simulator* second = StartSim();

  tagServerInfo info{};
  const int32_t expectFirst = NextExpectedId();
  ASSERT_EQ(Connect(first, "admin", "secret", &info), 0);
  EXPECT_EQ(info.id, expectFirst);
  EXPECT_EQ(info.port, first->ControlPort());
  EXPECT_STREQ(info.ip, "127.0.0.1");
  EXPECT_STREQ(info.name, "Integration Qor") << "name from the server-information answer";
  EXPECT_EQ(info.state, 2);
  EXPECT_STREQ(info.user, "admin");
  EXPECT_STREQ(info.password, "secret");

  tagServerInfo info2{};
  ASSERT_EQ(Connect(second, "viewer", "look", &info2), 0);
  EXPECT_EQ(info2.id, expectFirst + 10000);

  // The same address and port again: refused as a duplicate with the first registration's info.
  tagServerInfo dup{};
  EXPECT_EQ(Connect(first, "admin", "secret", &dup), VN_DUPLICATE);
  EXPECT_EQ(dup.id, expectFirst);
  EXPECT_STREQ(dup.name, "Integration Qor");
  // ... and with the other connect type: a different refusal, no new registration.
  tagServerInfo other{};
  EXPECT_EQ(Connect(first, "admin", "secret", &other, VN_CONNECT_TCP), VN_CONNECTTYPE);

  // The simulator saw exactly one logged-in session per server.
  auto loggedIn = [](qorsim::Simulator* sim) {
    int n = 0;
    for (const qorsim::SessionInfo& s : sim->Sessions()) n += s.loggedIn && s.connected;
    return n;
  };
  EXPECT_EQ(loggedIn(first), 1);
  EXPECT_EQ(loggedIn(second), 1);

  ServerInfoList servers;
  vn->GetAllServerDetailInfo(servers);
  EXPECT_EQ(servers.size(), 2u);
  vn->FreeListInfo(servers);

  // A disconnected server can be logged in to again, under a new id.
  ASSERT_EQ(vn->DisconnectServer(info.id), 0);
  std::erase(connected, info.id);
  ASSERT_TRUE(WaitUntil([&] { return loggedIn(first) == 0; }));
  tagServerInfo again{};
  const int32_t expectAgain = NextExpectedId();
  ASSERT_EQ(Connect(first, "admin", "secret", &again), 0);
  EXPECT_EQ(again.id, expectAgain);
}

struct Refusal {
  const char* name;
  const char* user;
  const char* password;
};

TEST_F(LoginTest, RefusedCredentialsGiveAuthFailAndLeaveNoServer) {
  qorsim::Simulator* sim = StartSim();
  const Refusal cases[] = {
      {"wrong password", "admin", "Secret"},
      {"other user's password", "viewer", "secret"},
      {"unknown user", "mallory", "secret"},
      {"empty password", "admin", ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    tagServerInfo info{};
    EXPECT_EQ(Connect(sim, c.user, c.password, &info), VN_AUTHFAIL);
  }
  ServerInfoList servers;
  vn->GetAllServerDetailInfo(servers);
  EXPECT_TRUE(servers.empty()) << "a refused login left a server registered";
  vn->FreeListInfo(servers);
  for (const qorsim::SessionInfo& s : sim->Sessions()) EXPECT_FALSE(s.loggedIn) << s.user;
  // The next good login still works.
  tagServerInfo info{};
  EXPECT_EQ(Connect(sim, "admin", "secret", &info), 0);
}

TEST_F(LoginTest, BadArgumentsAreRefusedBeforeAnyTraffic) {
  qorsim::Simulator* sim = StartSim();
  const uint16_t port = sim->ControlPort();
  const std::string user33(33, 'u');
  const std::string pass33(33, 'p');
  tagServerInfo info{};
  struct Case {
    const char* name;
    const char* address;
    int32_t port;
    const char* user;
    const char* password;
    tagServerInfo* info;
    int32_t type;
  };
  const Case cases[] = {
      {"null address", nullptr, port, "admin", "secret", &info, 1},
      {"null user", "127.0.0.1", port, nullptr, "secret", &info, 1},
      {"null info", "127.0.0.1", port, "admin", "secret", nullptr, 1},
      {"port 0", "127.0.0.1", 0, "admin", "secret", &info, 1},
      {"user of 33", "127.0.0.1", port, user33.c_str(), "secret", &info, 1},
      {"password of 33", "127.0.0.1", port, "admin", pass33.c_str(), &info, 1},
      {"type 0", "127.0.0.1", port, "admin", "secret", &info, 0},
      {"type 3", "127.0.0.1", port, "admin", "secret", &info, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vn->Connect(c.address, c.port, c.user, c.password, c.info, c.type), VN_PARAMETERFAIL);
  }
  EXPECT_TRUE(sim->Sessions().empty()) << "a refused call still reached the server";
}

// Opens idle connections to the information port until the simulator refuses new
// connections (it bounds its connection threads); returns them, empty when it never did.
std::vector<int> FillConnectionLimit(uint16_t infoPort) {
  std::vector<int> held;
  auto open = [infoPort]() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(infoPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  };
  auto closedByPeer = [](int fd, int msec) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, msec) == 1 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  };
  for (int i = 0; i < 256; ++i) held.push_back(open());
  for (int i = 0; i < 100; ++i) {
    const int probe = open();
    if (probe < 0) break;
    if (closedByPeer(probe, 300)) {
      close(probe);
      return held;
    }
    held.push_back(probe);
  }
  for (int fd : held) close(fd);
  return {};
}

// A server at its connection limit closes the new control link at once. Whether the link
// notices before USER goes out (send failure, -1) or after (no reply, -11) is a race on the
// server's side; either way the login fails, nothing is registered and no loss is reported.
TEST_F(LoginTest, ServerThatDropsTheNewLinkFailsTheLogin) {
  VennetTimings t = FastTimings();
  t.replyWaitMsec = 800;
  Vennet::SetTimingsForTest(t);
  qorsim::Simulator* sim = StartSim();
  std::vector<int> held = FillConnectionLimit(sim->InfoPort());
  ASSERT_FALSE(held.empty()) << "the simulator never refused a connection";

  tagServerInfo info{};
  const int r = Connect(sim, "admin", "secret", &info);
  for (int fd : held) close(fd);
  EXPECT_TRUE(r == VN_FAIL || r == VN_REPLYFAIL) << r;
  ServerInfoList servers;
  vn->GetAllServerDetailInfo(servers);
  EXPECT_TRUE(servers.empty());
  vn->FreeListInfo(servers);
  EXPECT_TRUE(Events::Get().Of(NET_EVENT_SERVERLOST).empty()) << "lost reported for a link never logged in";
  for (const qorsim::SessionInfo& s : sim->Sessions()) EXPECT_FALSE(s.loggedIn);
}

// The password transform marker beside the server link library; always removed.
class PasswordMarker {
 public:
  PasswordMarker()
      : fPath(plat::JoinPath(plat::ModuleDirOf(reinterpret_cast<const void*>(&ServerEngine::HashPassword)),
                             "mimajiami")) {
    std::ofstream(fPath).put('\n');
  }
  ~PasswordMarker() { std::remove(fPath.c_str()); }
  const std::string& path() const { return fPath; }

 private:
  std::string fPath;
};

TEST_F(LoginTest, MarkerSendsTheTransformedPassword) {
  qorsim::Simulator* sim = StartSim();
  tagServerInfo info{};
  int r;
  std::string markerPath;
  {
    PasswordMarker marker;
    markerPath = marker.path();
    ASSERT_TRUE(plat::FileExists(markerPath));
    r = Connect(sim, "admin", "secret", &info);
  }
  ASSERT_FALSE(plat::FileExists(markerPath));
  ASSERT_EQ(r, 0);
  const std::string digest = qorsim::TransformPassword("secret");
  ASSERT_EQ(digest.size(), 28u);
  EXPECT_EQ(info.password, digest);
  bool seen = false;
  for (const std::string& line : sim->AllReceivedLines()) {
    if (line.rfind("PASS ", 0) != 0) continue;
    EXPECT_TRUE(std::regex_match(line, std::regex("PASS \\d+, " + digest))) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << "plain password on the wire";
    seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
