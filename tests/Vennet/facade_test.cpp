/*
 * Drives the connection facade against scripted servers on loopback addresses: login, duplicate
 * and moved servers, command routing, callbacks, record lists and release. One facade, held in the
 * fixture's static pointer, serves the whole suite, so its id counter, registered servers and
 * callbacks carry over from test to test. Tests that register a server therefore take it out again
 * before they end. The first test needs an untouched id counter and the last one replaces the
 * facade, so both must keep their places. Each scripted server answers on its own thread and
 * shares the lines it received with the test under a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "ServerEngine.h"
#include "Vennet/scripted_peer.h"
#include "vennet/Vennet.h"

namespace {

// Registration has to happen before the tests run, so it is done while this variable is
// initialised. gtest owns the environment object and tears it down after the last test; it must
// not be deleted here.
const ::testing::Environment* const kReleaseAtExit =
    ::testing::AddGlobalTestEnvironment(new peer::ReleaseAtExit);

using peer::ControlPeer;
using peer::InfoPeer;
using peer::LogCapture;

// A server that logs the client in, answers every later command with 200 and keeps the
// lines it received.
class FakeServer {
 public:
  // passCode is the reply to the password: "230" lets the client in, "530" turns it away. Only the
  // pointer is kept, so the string must outlive the login, as a literal does. With port 0 callers
  // read the real number from Port().
  explicit FakeServer(const char* passCode = "230", uint32_t address = INADDR_LOOPBACK, uint16_t port = 0)
      : fInfo(InfoPeer::Answer("Fake Qor", 1), address), fCtl(address, port) {
    const int infoPort = fInfo.Port();
    // Started in the constructor body because the script uses fStop, fLock and fLines, which are
    // declared after fCtl and would not exist yet in the initialiser list.
    fCtl.Run([this, infoPort, passCode](ControlPeer& p) {
      if (!p.AnswerLogin(infoPort, "331", passCode)) return;
      for (;;) {
        std::string line = p.ReadLine(200);
        // An empty result means no line came within this wait. Only then are stop and close looked
        // at, so lines still arriving are answered before the script ends.
        if (line.empty()) {
          if (fStop || p.Closed()) return;
          continue;
        }
        {
          std::lock_guard<std::mutex> g(fLock);
          fLines.push_back(line);
        }
        // Sent after the line is stored, so a client that has its reply can count on the line
        // being in fLines. The reply carries the command's own sequence number.
        p.Send("200 " + std::to_string(peer::SeqOf(line)) + ", Command OK\r\n");
      }
    });
  }
  // Joins before the members go away, since fLines, fLock and fStop are destroyed before fCtl
  // while the script could still be using them.
  ~FakeServer() {
    fStop = true;
    fCtl.Join();
  }
  uint16_t Port() const { return fCtl.Port(); }
  // Looks at once, then every 20 ms until msec is used up. Lines are never removed, so an old line
  // with the same prefix would match too; give each command its own sequence number.
  bool WaitLine(const std::string& prefix, int msec = 3000) {
    for (int waited = 0; waited <= msec; waited += 20) {
      {
        // Held only for the scan, so the script can store new lines while this thread sleeps.
        std::lock_guard<std::mutex> g(fLock);
        for (const std::string& l : fLines)
          if (l.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  InfoPeer fInfo;
  ControlPeer fCtl;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::vector<std::string> fLines;
};

class FacadeTest : public ::testing::Test {
 protected:
  // The shortened timings go in before GetInstance, so a facade created by that call finds them in
  // place.
  static void SetUpTestSuite() {
    VennetTimings t;
    t.startupSettleMsec = 20;
    t.replyWaitMsec = 2000;
    t.retryMsec = 100;
    t.dataWaitMsec = 2000;
    Vennet::SetTimingsForTest(t);
    facade = Vennet::GetInstance();
  }
  // Static because SetUpTestSuite runs before any fixture object exists. The last test points it
  // at a new facade.
  static Vennet* facade;
};
Vennet* FacadeTest::facade = nullptr;

// Kept first: the first successful Connect of the process gets 10000.
TEST_F(FacadeTest, ServerIdsCountInTensOfThousandsIncludingDuplicates) {
  // Three servers on one address differ only by port, which is enough to make them separate
  // registrations.
  FakeServer a, b, c;
  tagServerInfo info{};
  ASSERT_EQ(facade->Connect("127.0.0.1", a.Port(), "admin", "pw", &info, 1), 0);
  EXPECT_EQ(info.id, 10000);
  EXPECT_STREQ(info.name, "Fake Qor");
  EXPECT_EQ(info.state, 1);
  EXPECT_STREQ(info.user, "admin");
  ASSERT_EQ(facade->Connect("127.0.0.1", b.Port(), "admin", "pw", &info, 1), 0);
  EXPECT_EQ(info.id, 20000);

  LogCapture log;
  tagServerInfo dup{};
  EXPECT_EQ(facade->Connect("127.0.0.1", a.Port(), "admin", "pw", &dup, 1), VN_DUPLICATE);
  EXPECT_EQ(dup.id, 10000) << "the record is filled from the registered server";
  EXPECT_TRUE(log.Contains("VN_DUPLICATE 2."));
  // The same server asked for with type 2 while registered with type 1 is refused with a different
  // code. Two attempts are refused between 20000 and 40000 but just one id, 30000, is passed over,
  // so this one uses none up.
  EXPECT_EQ(facade->Connect("127.0.0.1", a.Port(), "admin", "pw", &dup, 2), VN_CONNECTTYPE);

  // The duplicate advanced the counter too.
  ASSERT_EQ(facade->Connect("127.0.0.1", c.Port(), "admin", "pw", &info, 2), 0);
  EXPECT_EQ(info.id, 40000);
  // The directory port is normally the control port plus one; 8310 is the exception checked in the
  // next test.
  EXPECT_EQ(Vennet::dirPort, c.Port() + 1);

  // The count of 3 holds only if nothing else is registered. The records in the list belong to the
  // caller until FreeListInfo deletes them and empties it.
  ServerInfoList servers;
  facade->GetAllServerDetailInfo(servers);
  EXPECT_EQ(servers.size(), 3u);
  facade->FreeListInfo(servers);
  EXPECT_TRUE(servers.empty());
  for (int id : {10000, 20000, 40000}) EXPECT_EQ(facade->DisconnectServer(id), 0);
}

TEST_F(FacadeTest, ConnectRefusesBadArguments) {
  const std::string user33(33, 'u');
  const std::string user32(32, 'u');
  const std::string pass33(33, 'p');
  tagServerInfo info{};
  // Each row spoils one argument and keeps the others usable, so a refusal can be blamed on that
  // one. The c_str() pointers need the strings above to outlive the table.
  struct Case {
    const char* what;
    const char* address;
    int32_t port;
    const char* user;
    const char* password;
    tagServerInfo* info;
    int32_t type;
  } cases[] = {
      {"no address", nullptr, 8310, "admin", "pw", &info, 1},
      {"port 0", "127.0.0.1", 0, "admin", "pw", &info, 1},
      {"no user", "127.0.0.1", 8310, nullptr, "pw", &info, 1},
      {"no record", "127.0.0.1", 8310, "admin", "pw", nullptr, 1},
      {"33-character user", "127.0.0.1", 8310, user33.c_str(), "pw", &info, 1},
      {"32-character user cannot be kept whole", "127.0.0.1", 8310, user32.c_str(), "pw", &info, 1},
      {"33-character password", "127.0.0.1", 8310, "admin", pass33.c_str(), &info, 1},
      {"type 0", "127.0.0.1", 8310, "admin", "pw", &info, 0},
      {"type 3", "127.0.0.1", 8310, "admin", "pw", &info, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(facade->Connect(c.address, c.port, c.user, c.password, c.info, c.type), VN_PARAMETERFAIL);
  }
  // Created after the loop, whose type rows are refused too, so the message found must come from
  // the call below.
  LogCapture log;
  EXPECT_EQ(facade->Connect("127.0.0.1", 8310, "admin", "pw", &info, 3), VN_PARAMETERFAIL);
  EXPECT_TRUE(log.Contains("Connect : type error."));
  // Every call in this test was refused, so the directory port is worked out even when Connect
  // goes on to fail.
  EXPECT_EQ(Vennet::dirPort, 38438) << "control port 8310 fetches the directory from 38438";
}

TEST_F(FacadeTest, FailedLoginLeavesNothingRegistered) {
  FakeServer refusing("530");
  tagServerInfo info{};
  EXPECT_EQ(facade->Connect("127.0.0.1", refusing.Port(), "admin", "pw", &info, 1), VN_AUTHFAIL);
  ServerInfoList servers;
  facade->GetAllServerDetailInfo(servers);
  // Compares ports instead of expecting an empty list, so servers left by other tests cannot
  // disturb the result.
  for (const tagServerInfo* s : servers) EXPECT_NE(s->port, refusing.Port());
  facade->FreeListInfo(servers);
}

TEST_F(FacadeTest, HostNameConnectIsRecognisedAgain) {
  FakeServer server;
  tagServerInfo info{};
  ASSERT_EQ(facade->Connect("localhost", server.Port(), "admin", "pw", &info, 1), 0);
  // The record holds the resolved address, not the name that was passed in.
  EXPECT_STREQ(info.ip, "127.0.0.1");
  LogCapture log;
  tagServerInfo again{};
  EXPECT_EQ(facade->Connect("localhost", server.Port(), "admin", "pw", &again, 1), VN_DUPLICATE);
  EXPECT_EQ(again.id, info.id);
  // A match through the host name logs "1."; the first test, which connects by address, gets "2.".
  // The number tells which lookup found the server.
  EXPECT_TRUE(log.Contains("VN_DUPLICATE 1."));
  EXPECT_EQ(facade->DisconnectServer(info.id), 0);
}

TEST_F(FacadeTest, SameHostNameOnAnotherPortIsAnotherServer) {
  // Both are reached as localhost and resolve to the same address, so a lookup by name alone would
  // take the second for the first.
  FakeServer first, second;
  tagServerInfo a{}, b{};
  ASSERT_EQ(facade->Connect("localhost", first.Port(), "admin", "pw", &a, 1), 0);
  ASSERT_EQ(facade->Connect("localhost", second.Port(), "admin", "pw", &b, 1), 0);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(b.port, second.Port());
  // Each is known again by its own port.
  tagServerInfo again{};
  // Asked for by host name, a server registered with type 1 answers VN_DUPLICATE even to type 2,
  // unlike the lookup by address in the first test.
  EXPECT_EQ(facade->Connect("localhost", second.Port(), "admin", "pw", &again, 2), VN_DUPLICATE);
  EXPECT_EQ(again.id, b.id);
  EXPECT_EQ(facade->DisconnectServer(a.id), 0);
  EXPECT_EQ(facade->DisconnectServer(b.id), 0);
}

TEST_F(FacadeTest, HostNameWhoseAddressChangedIsConnectedAnew) {
  FakeServer old("230", 0x7F000002);  // 127.0.0.2
  tagServerInfo before{};
  ASSERT_EQ(facade->Connect("127.0.0.2", old.Port(), "admin", "pw", &before, 1), 0);
  // As if it had been connected as "localhost" while the name still led there.
  Server* s = facade->GetServerPool()->Resolve(before.id);
  ASSERT_NE(s, nullptr);
  s->SetHostName("localhost");
  facade->GetServerPool()->Release(s);

  // It must share the old port, because a name on another port counts as another server. Both can
  // listen at once since their addresses differ.
  FakeServer moved("230", INADDR_LOOPBACK, old.Port());
  ASSERT_EQ(moved.Port(), old.Port());
  LogCapture log;
  tagServerInfo now{};
  ASSERT_EQ(facade->Connect("localhost", old.Port(), "admin", "pw", &now, 1), 0);
  EXPECT_NE(now.id, before.id);
  EXPECT_STREQ(now.ip, "127.0.0.1");
  EXPECT_TRUE(log.Contains("Server has changed its IP Address, Previous is 127.0.0.2, Now is 127.0.0.1."));
  EXPECT_EQ(facade->GetServerPool()->Resolve(before.id), nullptr) << "the old registration was disconnected";
  EXPECT_EQ(facade->DisconnectServer(now.id), 0);
}

TEST_F(FacadeTest, CommandsReachTheCamerasServerOrReportWhatIsMissing) {
  FakeServer server;
  tagServerInfo info{};
  ASSERT_EQ(facade->Connect("127.0.0.1", server.Port(), "admin", "pw", &info, 1), 0);
  Server* s = facade->GetServerPool()->Resolve(info.id);
  ASSERT_NE(s, nullptr);
  auto* group = new CameraGroup(1, info.id, "g", "", 0);
  // The server takes over the group and the group the camera, so the test deletes neither.
  s->AddGroup(group);
  // The top byte is set, so the camera answers to the low 16 bits, 0x002A = 42, in the lookups
  // below.
  auto* camera = new Camera(0x0100002A, 1, "10.0.0.42", 0, "cam42", "", 0);
  group->AddCamera(camera);
  // Lookups by camera id go through this pool, while the group ties the camera to its server; a
  // command needs both links.
  facade->GetCameraPool()->Add(camera);
  facade->GetServerPool()->Release(s);

  EXPECT_EQ(facade->QorSendCommand(43, "TCAMC 100, 43 up\r\n"), VN_NOTFOUND_CAMERA);
  // 65578 is 0x0001002A, whose low 16 bits are again 42, so the lookup finds the same camera. The
  // command text is sent as given.
  EXPECT_EQ(facade->QorSendCommand(65536 + 42, "TCAMC 101, 42 up\r\n"), VN_SUCCESS);
  EXPECT_TRUE(server.WaitLine("TCAMC 101, 42 up"));
  EXPECT_EQ(facade->QorSendEvent(info.id, "TIOC 102, 42 1\r\n"), VN_SUCCESS);
  EXPECT_TRUE(server.WaitLine("TIOC 102, 42 1"));
  // Server ids must match exactly; nothing is masked off as with camera ids.
  EXPECT_EQ(facade->QorSendEvent(info.id + 1, "TIOC 103, 42 1\r\n"), VN_NOTFOUND_SERVER);

  tagCameraInfo out{};
  EXPECT_EQ(facade->GetCamDetailInfo(42, out), VN_SUCCESS);
  EXPECT_STREQ(out.name, "cam42");
  EXPECT_EQ(facade->GetCamDetailInfo(44, out), VN_NOTFOUND_CAMERA);

  EXPECT_EQ(facade->DisconnectServer(info.id), 0);
  EXPECT_EQ(facade->GetCameraPool()->Find(42), nullptr) << "the server's cameras went with it";
  EXPECT_EQ(facade->QorSendCommand(42, "TCAMC 104, 42 up\r\n"), VN_NOTFOUND_CAMERA);
  EXPECT_EQ(facade->DisconnectServer(info.id), VN_NOTFOUND_SERVER);
}

TEST_F(FacadeTest, CommandForCameraOfInactiveServerIsNotSent) {
  // A session that never logged in, registered by hand.
  ServerPool* pool = facade->GetServerPool();
  // 990000 lies far above what the counter hands out: at 10000 a step only the 99th counted
  // Connect would reach it.
  auto* engine = new ServerEngine(facade, 990000, "127.0.0.1", 1, "admin", "pw");
  // The test's own reference keeps engine valid for the count check and past the pool's Delete. It
  // is given back last, and engine must not be used after that.
  engine->IncrRefCount();
  auto* group = new CameraGroup(1, 990000, "g", "", 0);
  engine->AddGroup(group);
  auto* camera = new Camera(55, 1, "10.0.0.55", 0, "cam55", "", 0);
  group->AddCamera(camera);
  facade->GetCameraPool()->Add(camera);
  ASSERT_EQ(pool->Add(engine), 0);
  // A send on this never-connected session would fail (-3): 0 means it was not tried.
  EXPECT_EQ(facade->QorSendCommand(55, "TCAMC 200, 55 up\r\n"), VN_SUCCESS);
  EXPECT_EQ(engine->GetRefCount(), 1u) << "the lookup's reference was given back";
  EXPECT_EQ(facade->DisconnectServer(990000), VN_NOTFOUND_SERVER) << "inactive servers are invisible";
  pool->Delete(990000, false);
  engine->DecrRefCount();
}

// A handler is a plain function pointer and cannot capture, so the counts live in globals.
std::atomic<int> gHandlerCalls{0};
void CountingHandler(int32_t, NET_ENG_EVENT, void*) {
  ++gHandlerCalls;
}
std::atomic<int> gOtherCalls{0};
// Counts only when id, event and the value behind data all arrive unchanged.
void OtherHandler(int32_t id, NET_ENG_EVENT event, void* data) {
  if (id == 7 && event == NET_EVENT_ALARM && data != nullptr && *static_cast<int32_t*>(data) == 3)
    ++gOtherCalls;
}

TEST_F(FacadeTest, HandlerRegisteredTwiceIsCalledOncePerEvent) {
  // Nothing takes these handlers out again, so later tests may still raise the counters and should
  // not rely on their values.
  facade->SetQorEventHandlerFunc(&CountingHandler);
  facade->SetQorEventHandlerFunc(&CountingHandler);
  facade->SetQorEventHandlerFunc(&OtherHandler);
  QorEventHandlerFunc dispatch = facade->GetQorEventHandlerFunc();
  ASSERT_NE(dispatch, nullptr);
  EXPECT_NE(dispatch, &CountingHandler) << "the getter hands out the library's dispatcher";
  int32_t value = 3;
  dispatch(7, NET_EVENT_ALARM, &value);
  // One dispatch reaches both handlers, and the one registered twice runs once.
  EXPECT_EQ(gHandlerCalls.load(), 1);
  EXPECT_EQ(gOtherCalls.load(), 1);
}

TEST_F(FacadeTest, CallbackSettersStoreWhatGettersReturn) {
  // Captureless lambdas convert to function pointers; the casts below name the exact pointer type
  // to compare with.
  auto sink = [](int32_t, uint8_t*, int32_t) {};
  auto ack = [](int32_t, uint8_t*, int32_t) {};
  auto data = [](void*) {};
  facade->SetRTPStreamSinkFunc(sink);
  facade->SetQorAckCallbackFunc(ack);
  facade->SetQorDataCallbackFunc(data);
  EXPECT_EQ(facade->GetRTPStreamSinkFunc(), static_cast<RTPStreamSinkFunc>(sink));
  EXPECT_EQ(facade->GetQorAckCallbackFunc(), static_cast<QorAckCallbackFunc>(ack));
  EXPECT_EQ(facade->GetQorDataCallbackFunc(), static_cast<QorDataCallbackFunc>(data));
  // Cleared so that sessions opened by later tests run without these callbacks.
  facade->SetRTPStreamSinkFunc(nullptr);
  facade->SetQorAckCallbackFunc(nullptr);
  facade->SetQorDataCallbackFunc(nullptr);
}

TEST_F(FacadeTest, CameraLookupGivesUpWhileTheFacadeMutexIsHeld) {
  std::atomic<bool> held{false};
  // Another thread takes the lock, and the lookup waits until held is set, so it cannot slip in
  // first.
  std::thread holder([&] {
    facade->GetMutex()->Lock();
    held = true;
    // The lookup has to give up within these 800 ms. If it waited longer it would get the mutex
    // and report VN_NOTFOUND_CAMERA instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    facade->GetMutex()->Unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  tagCameraInfo out{};
  EXPECT_EQ(facade->GetCamDetailInfo(1, out), VN_REPLYFAIL);
  holder.join();
  EXPECT_EQ(facade->GetCamDetailInfo(1, out), VN_NOTFOUND_CAMERA) << "free again after the holder left";
}

TEST_F(FacadeTest, ListUtilitiesFreeWhatTheRegistryHandsOut) {
  auto* group = new CameraGroup(8, 1, "eight", "", 0);
  group->AddCamera(new Camera(80, 8, "10.0.0.80", 0, "c80", "", 0));
  // DeleteList takes lists made with new, and they are not touched afterwards.
  // ClearCamChannelInfoList only empties its list, so that one can live on the stack.
  auto* groups = new CameraGroupInfoList;
  auto* cameras = new CameraInfoList;
  auto* channels = new CamChannelInfoList;
  // Copied into a record of its own, because freeing the list deletes its records and must not
  // touch the group's.
  groups->push_back(new tagCameraGroupInfo(group->GetInfo()));
  group->GetCameraInfos(*cameras);
  channels->push_back(new tagCamChannelInfo{80, 1, "ch"});
  ASSERT_EQ(cameras->size(), 1u);
  EXPECT_EQ(cameras->front()->id, 80);
  facade->DeleteList(groups);
  facade->DeleteList(cameras);
  facade->DeleteList(channels);
  CamChannelInfoList kept;
  kept.push_back(new tagCamChannelInfo{80, 2, "ch2"});
  facade->ClearCamChannelInfoList(kept);
  EXPECT_TRUE(kept.empty());
  delete group;
}

// Kept last: the facade goes away with sessions still open, and comes back.
TEST_F(FacadeTest, ReleaseInstanceClosesOpenSessionsAndALaterFacadeWorks) {
  // Uses a bare ControlPeer because the script must watch for the close itself instead of
  // answering commands.
  ControlPeer ctl;
  InfoPeer info(InfoPeer::Answer("x", 0));
  std::atomic<bool> closedByClient{false};
  std::atomic<bool> released{false};
  const int infoPort = info.Port();
  ctl.Run([&](ControlPeer& p) {
    if (!p.AnswerLogin(infoPort)) return;
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reached only once released is set, so the three seconds start after ReleaseInstance has
    // returned.
    closedByClient = p.WaitClosed(3000);
  });
  tagServerInfo out{};
  ASSERT_EQ(facade->Connect("127.0.0.1", ctl.Port(), "admin", "pw", &out, 1), 0);
  Vennet::ReleaseInstance();
  released = true;
  // Instance() only looks, while GetInstance() creates, so only the former can show that the
  // facade is gone. The fixture's pointer is stale until it is set again below.
  EXPECT_EQ(Vennet::Instance(), nullptr);
  // Joined before closedByClient is read; otherwise the script might not have stored its result
  // yet.
  ctl.Join();
  EXPECT_TRUE(closedByClient);

  // A facade asked for again works like the first: its task threads run, so logins,
  // commands and their replies go through.
  facade = Vennet::GetInstance();
  ASSERT_NE(facade, nullptr);
  FakeServer server;
  tagServerInfo second{};
  ASSERT_EQ(facade->Connect("127.0.0.1", server.Port(), "admin", "pw", &second, 1), 0);
  // A line reaching the server proves that the new facade sends commands and does not merely log
  // in.
  EXPECT_EQ(facade->QorSendEvent(second.id, "TCONFIG 4711, 7\r\n"), VN_SUCCESS);
  EXPECT_TRUE(server.WaitLine("TCONFIG 4711"));
  EXPECT_EQ(facade->DisconnectServer(second.id), 0);
}

}  // namespace
