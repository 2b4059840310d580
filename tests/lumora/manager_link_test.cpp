// The camera manager against the Qor server simulator on loopback: connecting, the directory
// and the live camera list, assigning channels to players, commands, serial data and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lumora/CameraMngr.h"
#include "player_fixture.h"
#include "player_log_capture.h"
#include "protocol/LumoraProto.h"
#include "qorserver/Simulator.h"
#include "vennet/Vennet.h"

namespace {

// Registered during static initialisation, before main runs the tests, and the framework then owns
// the object, so nothing here may delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

// Each channel's picture comes from the simulator's synthetic source, whose byte pattern the relay
// test checks frame by frame.
qorsim::ChannelConfig Channel(int id, const std::string& name) {
  qorsim::ChannelConfig ch;
  ch.id = id;
  ch.name = name;
  ch.fps = 25;
  // At 64 kbit/s and 25 frames a second a frame averages 2560 bits, or 320 bytes.
  ch.bitrateKbps = 64;  // whole-frame packets well under one packet's size
  ch.source = qorsim::VideoSource::kSynthetic;
  return ch;
}

// Group 1: cameras A (channels 0 and 1), B, and C (off line); group 2: D (off line).
struct Cameras {
  // The ids differ from test to test, so tests take them from here and not as literals.
  int a, b, c, d;
};

// The ids are a parameter so that two simulators can run at once with different cameras. Group
// names, addresses and states are fixed, and the tests compare against them literally: a change
// here has to be followed there. State 1 is what the manager later reports as a non-zero offline
// field.
qorsim::SimConfig Config(const Cameras& ids) {
  qorsim::SimConfig c;
  c.serverName = "Manager Qor";
  c.users = {{"admin", "secret"}};
  c.groups = {{1, "Lobby", "front", 0}, {2, "Yard", "back", 3}};
  auto camera = [](int id, int group, const std::string& ip, const std::string& name, int state) {
    qorsim::CameraConfig cam;
    cam.id = id;
    cam.groupId = group;
    cam.ip = ip;
    cam.name = name;
    cam.state = state;
    cam.channels = {Channel(0, "main")};
    return cam;
  };
  qorsim::CameraConfig a = camera(ids.a, 1, "10.1.0.10", "Entrance", 0);
  // Camera A alone has a second channel, which the channel list and detach tests need.
  a.channels.push_back(Channel(1, "sub"));
  c.cameras = {a, camera(ids.b, 1, "10.1.0.11", "Desk", 0), camera(ids.c, 1, "10.1.0.12", "Stairs", 1),
               camera(ids.d, 2, "10.2.0.20", "Gate", 1)};
  return c;
}

// The manager takes channel words as int. It reads the low 16 bits as the camera and the bits
// above as the channel, so camera 200 with channel 1 is 65536 + 200 = 65736.
int Word(int camera, int channel) {
  return static_cast<int>(qorsim::ChannelWord(camera, channel));
}

// Each test gets its own simulator and connection, but the manager, the players and the server
// link are shared by the whole process. What a test leaves in the live list is still there for the
// next one, so tests look cameras up by id and do not count the list.
class ManagerLinkTest : public ::testing::Test {
 protected:
  // The callback is set before connecting so that no event of the new connection is missed. If an
  // assertion fails here, the test body is skipped but TearDown still runs.
  void SetUp() override {
    ptest::StartEngine();
    mgr_ = CCameraMngr::getInstance();
    mgr_->SetCallbackFunc(&ptest::Recorder::Callback, &events_);
    // Each test owns a block of ten ids: the first uses 200 to 203 for its cameras, the next 210
    // to 213. Tests that need extra ids take a + 5 to a + 9, which stay inside the block, so
    // leftovers cannot match a later test's cameras.
    static int next = 200;  // fresh camera ids when several cases share a process
    ids_ = {next, next + 1, next + 2, next + 3};
    next += 10;
    sim_ = std::make_unique<qorsim::Simulator>(Config(ids_));
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    ASSERT_EQ(
        mgr_->ConnectServer("127.0.0.1", sim_->ControlPort(), "admin", "secret", &server_, VN_CONNECT_UDP),
        0);
  }
  // The callback goes first because events_ dies with the fixture. The players are released while
  // the connection is still up, and the client disconnects before the simulator stops, so the
  // connection is not ended by the server going away.
  void TearDown() override {
    mgr_->SetCallbackFunc(nullptr, nullptr);
    for (int i : players_) CLumora::releaseInstance(i);
    mgr_->DisconnectServer(server_.serverId);
    sim_->Stop();
  }

  // Notes the index so that TearDown releases the player even when the test stops early. A
  // function that returns a value cannot use the ASSERT macros, so a null player is reported here
  // and still returned.
  CLumora* Player(int index) {
    CLumora* p = CLumora::getInstance(index);
    EXPECT_NE(p, nullptr);
    players_.push_back(index);
    return p;
  }
  // Reads the groups, then group 1's cameras through the manager, which also lets the server
  // link know them.
  int LoadGroup(int group = 1) {
    // The arrays are allocated by the manager and go back through its own Free functions. The
    // count is kept before the array is freed: 3 for group 1, since the off-line camera C is
    // listed too.
    _CAM_GROUP_INFO* groups = nullptr;
    EXPECT_EQ(mgr_->RetrieveCamGroupArrayFromServer(server_.serverId, &groups), 2);
    mgr_->FreeCamGroupArray(groups);
    _CAM_INFO* cams = nullptr;
    const int n = mgr_->RetrieveCamArrayFromServer(server_.serverId, group, &cams);
    mgr_->FreeCamArray(cams);
    return n;
  }
  // Returns a copy of the entry, so call it again after each change. For a missing camera the test
  // is marked failed and a zeroed record comes back, whose slots hold 0 and not the -1 of an empty
  // slot.
  _CAM_INFO Live(int cameraId) {
    for (const _CAM_INFO& e : mgr_->GetLiveCamerasAndRelease())
      if (e.cameraId == cameraId) return e;
    ADD_FAILURE() << "camera " << cameraId << " is not in the live list";
    return _CAM_INFO{};
  }
  bool InLive(int cameraId) {
    for (const _CAM_INFO& e : mgr_->GetLiveCamerasAndRelease())
      if (e.cameraId == cameraId) return true;
    return false;
  }
  // Asks the simulator and not the manager, so it shows what the server really does. The server
  // acts on commands a little later than the call returns, which is why tests wrap this in
  // WaitFor.
  bool StreamRunning(int channelWord) {
    for (const qorsim::StreamInfo& s : sim_->Streams())
      if (s.channelWord == uint32_t(channelWord) && s.running) return true;
    return false;
  }

  CCameraMngr* mgr_ = nullptr;
  // Filled through the callback set in SetUp; it must outlive that registration.
  ptest::Recorder events_;
  Cameras ids_{};
  std::unique_ptr<qorsim::Simulator> sim_;
  // ConnectServer fills this; its serverId is the key for the directory calls and for
  // disconnecting.
  _CAM_SERVER_INFO server_{};
  std::vector<int> players_;
};

TEST_F(ManagerLinkTest, ConnectResultsAreTranslated) {
  EXPECT_GT(server_.serverId, 0);
  EXPECT_STREQ(server_.ip, "127.0.0.1");
  EXPECT_EQ(server_.port, sim_->ControlPort());

  // The same address is still connected from SetUp, so the second call is answered with -8, yet
  // the record names the existing connection.
  _CAM_SERVER_INFO again{};
  EXPECT_EQ(mgr_->ConnectServer("127.0.0.1", sim_->ControlPort(), "admin", "secret", &again, VN_CONNECT_UDP),
            -8);
  EXPECT_EQ(again.serverId, server_.serverId);  // filled all the same
  EXPECT_STREQ(again.ip, "127.0.0.1");

  _CAM_SERVER_INFO refused{};
  // A second server on its own port has no connection yet, so -4 is the answer to the wrong
  // password and not to a repeated connect. Its cameras use ids from the same block of ten.
  qorsim::Simulator other(Config({ids_.a + 5, ids_.a + 6, ids_.a + 7, ids_.a + 8}));
  std::string error;
  ASSERT_TRUE(other.Start(&error)) << error;
  EXPECT_EQ(mgr_->ConnectServer("127.0.0.1", other.ControlPort(), "admin", "wrong", &refused, VN_CONNECT_UDP),
            -4);
  EXPECT_EQ(mgr_->ConnectServer(nullptr, other.ControlPort(), "admin", "secret", &refused, VN_CONNECT_UDP),
            -1);
  other.Stop();
}

TEST_F(ManagerLinkTest, GroupCameraAndChannelListsCopyTheDirectory) {
  // One stale entry goes in, so a size of 2 afterwards proves that the list was cleared and not
  // added to.
  std::list<_CAM_GROUP_INFO> groups = {_CAM_GROUP_INFO{}};  // emptied first
  ASSERT_EQ(mgr_->RetrieveCamGroupListFromServer(server_.serverId, &groups), 0);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.front().groupId, 1);
  EXPECT_STREQ(groups.front().name, "Lobby");
  EXPECT_EQ(groups.front().serverId, server_.serverId);
  EXPECT_EQ(groups.back().groupId, 2);
  EXPECT_STREQ(groups.back().name, "Yard");
  EXPECT_EQ(mgr_->RetrieveCamGroupListFromServer(server_.serverId, nullptr), -6);
  // No connection has this id. The list filled above is emptied even though the call fails, so
  // callers lose the old content on an error.
  EXPECT_EQ(mgr_->RetrieveCamGroupListFromServer(server_.serverId + 1, &groups), -6);
  EXPECT_TRUE(groups.empty());
  // The array form returns a count and not an error code, so a null output pointer gives 0 where
  // the list form gives -6.
  EXPECT_EQ(mgr_->RetrieveCamGroupArrayFromServer(server_.serverId, nullptr), 0);

  std::list<_CAM_INFO> cams(1);  // appended to
  ASSERT_EQ(mgr_->RetrieveCamListFromServer(server_.serverId, 1, &cams), 0);
  // The one blank entry put in beforehand plus the three cameras of group 1.
  ASSERT_EQ(cams.size(), 4u);
  // Searched by id because the blank entry is still in the list.
  auto a = std::find_if(cams.begin(), cams.end(), [&](const _CAM_INFO& e) { return e.cameraId == ids_.a; });
  ASSERT_NE(a, cams.end());
  EXPECT_EQ(std::string(a->idText), std::to_string(ids_.a));
  EXPECT_STREQ(a->ipAddr, "10.1.0.10");
  EXPECT_STREQ(a->name, "Entrance");
  EXPECT_EQ(a->groupId, 1);
  EXPECT_EQ(a->serverId, server_.serverId);
  EXPECT_EQ(a->offline, 0);
  for (int p : a->players) EXPECT_EQ(p, -1);
  auto c = std::find_if(cams.begin(), cams.end(), [&](const _CAM_INFO& e) { return e.cameraId == ids_.c; });
  ASSERT_NE(c, cams.end());
  EXPECT_NE(c->offline, 0);
  EXPECT_TRUE(InLive(ids_.a) && InLive(ids_.b) && InLive(ids_.c));
  // Group 2 was never read in this test, and reading a group is what puts its cameras into the
  // live list.
  EXPECT_FALSE(InLive(ids_.d));
  EXPECT_EQ(mgr_->RetrieveCamListFromServer(server_.serverId, 1, nullptr), -6);
  EXPECT_EQ(mgr_->RetrieveCamListFromServer(server_.serverId, 99, &cams), -6);

  std::list<_CAM_CHANNEL_INFO> channels;
  ASSERT_EQ(mgr_->RetrieveCamChannelListFromServer(server_.serverId, ids_.a, &channels), 0);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels.front().channelId, 0);
  EXPECT_STREQ(channels.front().name, "main");
  EXPECT_EQ(channels.back().channelId, 1);
  EXPECT_STREQ(channels.back().name, "sub");
  for (const _CAM_CHANNEL_INFO& ch : channels) {
    EXPECT_EQ(ch.cameraId, ids_.a);
    EXPECT_EQ(ch.player, -1);
  }
  EXPECT_EQ(mgr_->RetrieveCamChannelListFromServer(server_.serverId, ids_.a, nullptr), -6);
}

TEST_F(ManagerLinkTest, RefreshKeepsSlotsOfOnlineCamerasAndDropsUnlistedOnes) {
  ASSERT_EQ(LoadGroup(), 3);
  {
    // The list is edited in place between GetLiveCameras and ReleaseLiveCameras. The reference is
    // not used after the release, and no ASSERT stands in between, since its early return would
    // skip the release.
    std::list<_CAM_INFO>& live = mgr_->GetLiveCameras();
    for (_CAM_INFO& e : live) {
      // The slot numbers are mere markers written straight into the list; no player 7 or 8 has to
      // exist.
      if (e.cameraId == ids_.a) e.players[1] = 7;
      if (e.cameraId == ids_.c) e.players[0] = 8;
    }
    // Carries the same group and server as the refreshed cameras, so the refresh must judge it by
    // the server's list and drop it.
    _CAM_INFO gone{};
    gone.cameraId = ids_.a + 9;  // no longer listed by the server
    gone.groupId = 1;
    gone.serverId = server_.serverId;
    live.push_back(gone);
    _CAM_INFO elsewhere = gone;
    elsewhere.cameraId = ids_.a + 8;  // same group number, another server
    elsewhere.serverId = server_.serverId + 1;
    live.push_back(elsewhere);
    mgr_->ReleaseLiveCameras();
  }
  // The second read of the group is the refresh under test. It merges into the existing entries:
  // slots survive for cameras on line, and removal needs both the group and the server to match.
  ASSERT_EQ(LoadGroup(), 3);
  EXPECT_EQ(Live(ids_.a).players[1], 7);
  EXPECT_EQ(Live(ids_.a).offline, 0);
  EXPECT_EQ(Live(ids_.c).players[0], -1);  // off line: its slots are cleared
  EXPECT_FALSE(InLive(ids_.a + 9));
  EXPECT_TRUE(InLive(ids_.a + 8));
}

TEST_F(ManagerLinkTest, AssigningTheSameChannelToTheSamePlayerAsksNoServer) {
  ASSERT_EQ(LoadGroup(), 3);
  CLumora* p = Player(1);
  const int word = Word(ids_.a, 0);
  ASSERT_EQ(mgr_->AssignPlayer(1, word), 0);
  // Waiting for the stream makes sure that the commands of the first assignment have arrived
  // before the lines are counted below.
  EXPECT_TRUE(ptest::WaitFor([&] { return StreamRunning(word); }));
  EXPECT_EQ(mgr_->GetLinkPlayer(word), 1);
  EXPECT_EQ(p->GetCameraSession(), word);
  EXPECT_STREQ(p->GetCameraName(), "Entrance");
  EXPECT_EQ(LumoraTestAccess::OverlayText(p), "Entrance");

  const size_t lines = sim_->AllReceivedLines().size();
  PlayerLogCapture log;
  EXPECT_EQ(mgr_->AssignPlayer(1, word), 0);
  // Player -1 means detach. Camera B's channel is in no player's slot, so there is nothing to end
  // and the call still succeeds.
  EXPECT_EQ(mgr_->AssignPlayer(-1, Word(ids_.b, 0)), 0);  // shown by nobody
  EXPECT_EQ(log.CountPrefix("Qor Assign Player"), 0);
  EXPECT_EQ(sim_->AllReceivedLines().size(), lines);
}

TEST_F(ManagerLinkTest, MovingAChannelResetsTheFormerPlayer) {
  ASSERT_EQ(LoadGroup(), 3);
  CLumora* first = Player(1);
  CLumora* second = Player(2);
  const int word = Word(ids_.a, 0);
  ASSERT_EQ(mgr_->AssignPlayer(1, word), 0);
  ASSERT_TRUE(ptest::WaitFor([&] { return StreamRunning(word); }));

  // Started after the first assignment, so the counts below cover the move alone.
  PlayerLogCapture log;
  ASSERT_EQ(mgr_->AssignPlayer(2, word), 0);
  EXPECT_EQ(first->GetCameraSession(), -1);
  EXPECT_STREQ(first->GetCameraName(), "");
  EXPECT_EQ(second->GetCameraSession(), word);
  EXPECT_STREQ(second->GetCameraName(), "Entrance");
  EXPECT_EQ(LumoraTestAccess::OverlayText(second), "Entrance");
  EXPECT_EQ(mgr_->GetLinkPlayer(word), 2);
  EXPECT_EQ(log.Count("Reset Player index = 1"), 1);
  // A move is two steps at the server link: the channel is first assigned to player -1, which ends
  // it for the former player, and then to the new one.
  const std::string ended = "Qor Assign Player channel = " + std::to_string(word) + ", player = -1";
  EXPECT_EQ(log.Count(ended), 1);
  EXPECT_EQ(log.Count("Qor Assign Player Finished channel = " + std::to_string(word) + ", player = 2"), 1);
  // The stream was ended on the way, so the test waits until it runs again.
  EXPECT_TRUE(ptest::WaitFor([&] { return StreamRunning(word); }));
}

TEST_F(ManagerLinkTest, DetachingAShownChannelEndsItsStream) {
  ASSERT_EQ(LoadGroup(), 3);
  CLumora* p = Player(3);
  // Channel 1, so the player's number has to appear in slot 1 of the camera and not in slot 0.
  const int word = Word(ids_.a, 1);
  ASSERT_EQ(mgr_->AssignPlayer(3, word), 0);
  ASSERT_TRUE(ptest::WaitFor([&] { return StreamRunning(word); }));
  EXPECT_EQ(Live(ids_.a).players[1], 3);

  PlayerLogCapture log;
  EXPECT_EQ(mgr_->AssignPlayer(-1, word), 0);
  EXPECT_EQ(p->GetCameraSession(), -1);
  EXPECT_STREQ(p->GetCameraName(), "");
  EXPECT_EQ(mgr_->GetLinkPlayer(word), -1);
  // No player has index -1, so the look-up fails and is logged at level 4, but the detach itself
  // succeeded and the call returns 0.
  EXPECT_EQ(log.Count("Assign player failed, not found player, player index = -1"), 1);
  EXPECT_EQ(log.LevelOf("Assign player failed, not found player, player index = -1"), 4);
  EXPECT_TRUE(ptest::WaitFor([&] { return !StreamRunning(word); }));
}

TEST_F(ManagerLinkTest, APlayerTakingAnotherCameraEndsTheFormerStream) {
  ASSERT_EQ(LoadGroup(), 3);
  CLumora* p = Player(4);
  const int fromA = Word(ids_.a, 0);
  const int toB = Word(ids_.b, 0);
  ASSERT_EQ(mgr_->AssignPlayer(4, fromA), 0);
  ASSERT_TRUE(ptest::WaitFor([&] { return StreamRunning(fromA); }));
  ASSERT_EQ(mgr_->AssignPlayer(4, toB), 0);
  // A player shows one channel at a time: taking B empties its slot at A as well as filling the
  // one at B.
  EXPECT_EQ(Live(ids_.a).players[0], -1);
  EXPECT_EQ(Live(ids_.b).players[0], 4);
  EXPECT_EQ(p->GetCameraSession(), toB);
  EXPECT_STREQ(p->GetCameraName(), "Desk");
  EXPECT_TRUE(ptest::WaitFor([&] { return !StreamRunning(fromA) && StreamRunning(toB); }));
}

TEST_F(ManagerLinkTest, AnUnknownCameraFailsAndLeavesNoSlot) {
  ASSERT_EQ(LoadGroup(), 3);
  {
    _CAM_INFO ghost{};
    ghost.cameraId = ids_.a + 9;  // in the live list only, unknown to the server link
    // The record starts zeroed, and 0 would read as player 0 showing the channel, so the slots are
    // emptied by hand.
    for (int& p : ghost.players) p = -1;
    mgr_->GetLiveCameras().push_back(ghost);
    mgr_->ReleaseLiveCameras();
  }
  // The player must exist, so that the failure can come from the camera alone.
  Player(6);
  PlayerLogCapture log;
  const int word = Word(ids_.a + 9, 0);
  EXPECT_EQ(mgr_->AssignPlayer(6, word), -1);
  EXPECT_EQ(log.Count("Assign player error, camera channel = " + std::to_string(word) + ", player index = 6"),
            1);
  // The failed assignment leaves both sides unlinked: no slot in the live list and no session at
  // the player.
  EXPECT_EQ(mgr_->GetLinkPlayer(word), -1);
  EXPECT_EQ(CLumora::getInstance(6)->GetCameraSession(), -1);
}

TEST_F(ManagerLinkTest, JoinAndExitNoticesReachTheClient) {
  // The server link learns camera D from the directory; the manager's list does not have it.
  Vennet* link = Vennet::GetInstance();
  // The link hands out its own lists, which go back through DeleteList. Reading them here goes
  // past the manager, so its live list stays without camera D.
  link->DeleteList(link->GetAllCamerGroupInfoInServer(server_.serverId));
  link->DeleteList(link->GetCameraDetailInfoInGroup(server_.serverId, 2));
  ASSERT_FALSE(InLive(ids_.d));
  // State 0 announces the camera as on line and state 1, further down, as gone.
  ASSERT_GT(sim_->RaiseTermRefresh(ids_.d, 0), 0);
  ASSERT_TRUE(ptest::WaitFor([&] { return !events_.Of(MP_EVENT_CAMJOIN).empty(); }));
  EXPECT_EQ(events_.Of(MP_EVENT_CAMJOIN)[0].index, ids_.d);
  const _CAM_INFO d = Live(ids_.d);
  // The new entry is built from the notice and not from the directory, where D is "Gate" at
  // 10.2.0.20. Address and name keep these placeholders.
  EXPECT_STREQ(d.ipAddr, "0.0.0.0");
  EXPECT_STREQ(d.name, "");
  EXPECT_EQ(d.players[0], -1);

  ASSERT_GT(sim_->RaiseTermRefresh(ids_.d, 1), 0);
  ASSERT_TRUE(ptest::WaitFor([&] { return !events_.Of(MP_EVENT_CAMEXIT).empty(); }));
  EXPECT_EQ(events_.Of(MP_EVENT_CAMEXIT)[0].index, ids_.d);
}

// Parameters of the last line of a command the simulator received, after the sequence number.
std::vector<std::string> LastParams(const std::vector<std::string>& lines, const std::string& keyword) {
  // Walks backwards so that the newest matching line wins. An empty result means that no such line
  // has arrived yet, which callers use as the condition of their wait.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Searching from position 0 matches at the start of the line alone, and the blank after the
    // keyword keeps longer command names out.
    if (it->rfind(keyword + " ", 0) != 0) continue;
    std::istringstream in(*it);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // Skips the keyword and the sequence number: "TUARTDAT 5 200 uuu" gives "200" and "uuu".
    return std::vector<std::string>(words.begin() + 2, words.end());
  }
  return {};
}

// The serial bytes of a TUARTDAT line: its parameters after the channel, joined and unescaped.
std::string SerialBytes(const std::vector<std::string>& params) {
  std::string joined;
  for (size_t i = 1; i < params.size(); ++i) joined += params[i];
  // As long as the escaped text, which is enough because unescaping turns two characters into one
  // and does not lengthen anything. The returned length then trims the string.
  std::string bytes(joined.size(), '\0');
  bytes.resize(size_t(LumoraProto::ProtoUnescape(joined.data(), int(joined.size()), bytes.data(), 1)));
  return bytes;
}

TEST_F(ManagerLinkTest, SerialDataIsCutIntoParametersOf63) {
  ASSERT_EQ(LoadGroup(), 3);
  const int word = Word(ids_.a, 0);
  // None of these letters needs escaping, so 130 bytes stay 130 characters and are cut into 63 +
  // 63 + 4. With the channel in front that makes four parameters.
  std::string bytes(130, 'u');
  ASSERT_EQ(mgr_->SendUARTData(word, bytes.data(), int(bytes.size())), 0);
  std::vector<std::string> params;
  ASSERT_TRUE(ptest::WaitFor([&] {
    params = LastParams(sim_->AllReceivedLines(), "TUARTDAT");
    return !params.empty();
  }));
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0], std::to_string(word));
  EXPECT_EQ(params[1], std::string(63, 'u'));
  EXPECT_EQ(params[2], std::string(63, 'u'));
  EXPECT_EQ(params[3], std::string(4, 'u'));

  // Escape pairs at the cut stay whole: the pieces joined unescape to the bytes sent.
  std::string mixed = std::string(62, 'a') + " " + std::string(40, ',') + std::string(3, '\0') + "\\\r\nend";
  // A TUARTDAT line from the first part is already there, so the wait looks for a growing line
  // count and not for the keyword.
  const size_t before = sim_->AllReceivedLines().size();
  ASSERT_EQ(mgr_->SendUARTData(word, mixed.data(), int(mixed.size())), 0);
  ASSERT_TRUE(ptest::WaitFor([&] { return sim_->AllReceivedLines().size() > before; }));
  params = LastParams(sim_->AllReceivedLines(), "TUARTDAT");
  ASSERT_GE(params.size(), 3u);
  for (size_t i = 1; i < params.size(); ++i) EXPECT_LE(params[i].size(), 63u);
  // The blank after the 62 letters becomes the pair \s at characters 63 and 64. A cut at 63 would
  // split it, so the first piece ends at 62.
  EXPECT_EQ(params[1].size(), 62u);
  EXPECT_EQ(SerialBytes(params), mixed);
}

// 2000 bytes that all need escaping make 4000 characters: more than 63 parameters hold.
TEST_F(ManagerLinkTest, SerialDataTooLongForOneLineIsRefusedNotCut) {
  ASSERT_EQ(LoadGroup(), 3);
  const int word = Word(ids_.a, 0);
  PlayerLogCapture log;
  // A piece that may not split a pair holds 31 escaped commas in 62 characters, so these 4000
  // characters would need 65 pieces.
  const std::string commas(2000, ',');
  EXPECT_EQ(mgr_->SendUARTData(word, commas.data(), int(commas.size())), -1);
  const std::string logged =
      "Send UART data too long, camera channel = " + std::to_string(word) + ", Len = 2000";
  EXPECT_EQ(log.Count(logged), 1);
  EXPECT_EQ(log.LevelOf(logged), 4);

  // Nothing of it went out: the next serial line is the first the server sees.
  const std::string next = "next";
  // Waiting cannot prove that nothing was sent, so a second, valid send serves as a marker. Once
  // it has arrived, a serial line from the refused call would have to be in the list too.
  ASSERT_EQ(mgr_->SendUARTData(word, next.data(), int(next.size())), 0);
  auto isSerial = [](const std::string& line) { return line.rfind("TUARTDAT ", 0) == 0; };
  std::vector<std::string> lines;
  ASSERT_TRUE(ptest::WaitFor([&] {
    lines = sim_->AllReceivedLines();
    return std::any_of(lines.begin(), lines.end(), isSerial);
  }));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isSerial), 1);
  EXPECT_EQ(SerialBytes(LastParams(lines, "TUARTDAT")), next);
}

TEST_F(ManagerLinkTest, ControlCommandsGoToTheServerUnchanged) {
  ASSERT_EQ(LoadGroup(), 3);
  const int word = Word(ids_.b, 0);
  PlayerLogCapture log;
  // The caller writes the whole line, including the sequence number 77, and the manager does not
  // replace it.
  const std::string line = "TCAMC 77, " + std::to_string(word) + ", 3, 1\r\n";
  ASSERT_EQ(mgr_->SendControlCmd(word, line.c_str()), 0);
  EXPECT_TRUE(ptest::WaitFor([&] {
    // The simulator keeps its lines without the line end, so the last two characters are taken off
    // before comparing. The manager's log drops them as well.
    const auto lines = sim_->AllReceivedLines();
    return std::find(lines.begin(), lines.end(), line.substr(0, line.size() - 2)) != lines.end();
  }));
  const std::string logged = "Send Control Command camera channel = " + std::to_string(word) +
                             ", Cmd = " + line.substr(0, line.size() - 2);
  EXPECT_EQ(log.Count(logged), 1);
  EXPECT_EQ(log.LevelOf(logged), 1);
}

TEST_F(ManagerLinkTest, SerialNoticeBecomesADataEventOfKindFive) {
  ASSERT_EQ(LoadGroup(), 3);
  const std::string bytes = "hi there, a\\b\r\n";  // the simulator escapes it on the wire
  ASSERT_GT(sim_->RaiseUartData(ids_.a, bytes), 0);
  ASSERT_TRUE(ptest::WaitFor([&] { return !events_.Of(MP_EVENT_DATA).empty(); }));
  const ptest::Seen s = events_.Of(MP_EVENT_DATA)[0];
  EXPECT_EQ(s.index, ids_.a);
  EXPECT_EQ(s.record.kind, uint32_t(kDataSerial));
  // The bytes are escaped for the wire and unescaped again before the event, so blank, comma,
  // backslash and line end must all come back.
  EXPECT_EQ(s.bytes, bytes);
}

TEST_F(ManagerLinkTest, RelayPlayerHandsOnTheFramesOfItsChannel) {
  ASSERT_EQ(LoadGroup(), 3);
  CLumora* p = Player(30);
  ptest::Recorder frames;
  p->SetCallbackFunc(&ptest::Recorder::Callback, &frames);
  // The mode is set before Load and Start, and the player runs before it gets a channel.
  p->SetMode(MP_MODE_RELAY);
  ASSERT_EQ(p->Load(), 0);
  ASSERT_EQ(p->Start(), 0);
  const int word = Word(ids_.a, 0);
  ASSERT_EQ(mgr_->AssignPlayer(30, word), 0);
  // Ten frames at 25 a second are 0.4 seconds of video.
  ASSERT_TRUE(ptest::WaitFor([&] { return frames.Of(MP_EVENT_DATA).size() >= 10; }, 10000));

  // The simulator's synthetic frames: a 32-bit frame number, then byte i = number + i.
  int checked = 0;
  uint32_t lastNumber = 0;
  for (const ptest::Seen& s : frames.Of(MP_EVENT_DATA)) {
    EXPECT_EQ(s.index, 30);
    ASSERT_EQ(s.record.kind, uint32_t(kDataVideoFrame));
    // Four bytes of frame number and at least four of pattern, so the pattern check below has
    // something to compare.
    ASSERT_GE(s.bytes.size(), 8u);
    const auto* b = reinterpret_cast<const uint8_t*>(s.bytes.data());
    // Lowest byte first. Frame 300 starts with 44 and 1, and its byte 4 is 304 cut to eight bits,
    // which is 48.
    const uint32_t number =
        uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    bool intact = true;
    for (size_t i = 4; i < s.bytes.size(); ++i) intact = intact && b[i] == uint8_t(number + i);
    EXPECT_TRUE(intact) << "frame " << number;
    if (checked > 0) {
      // Numbers must rise but need not be consecutive: a missing frame is accepted, while a
      // repeated or reordered one fails the test.
      EXPECT_GT(number, lastNumber);
    }
    lastNumber = number;
    ++checked;
  }
  EXPECT_GE(checked, 10);

  // Unload gives the channel back.
  ASSERT_EQ(p->Stop(), 0);
  ASSERT_EQ(p->Unload(), 0);
  EXPECT_EQ(p->GetCameraSession(), -1);
  // Unload undoes the assignment without a call to AssignPlayer: the slot in the live list is
  // emptied and the server ends the stream.
  EXPECT_EQ(mgr_->GetLinkPlayer(word), -1);
  EXPECT_TRUE(ptest::WaitFor([&] { return !StreamRunning(word); }));
}

}  // namespace
