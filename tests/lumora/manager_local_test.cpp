// The camera manager's parts that need no server: reply and event translation, the serial
// data cut, the live list look-up and the position stub.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lumora/CameraMngr.h"
#include "lumora/MediaDataRecord.h"
#include "manager/UartPieces.h"
#include "player_fixture.h"
#include "player_log_capture.h"
#include "vennet/Vennet.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

// No server runs here. Tests play the part of the server link by calling its acknowledgement
// callback or ProcessEventHandle themselves. The manager handles these within the call, so results
// are checked straight away without waiting.
class ManagerLocalTest : public ::testing::Test {
 protected:
  // The manager outlives each test, so the live list is emptied here. That lets tests use fixed
  // camera ids and count entries.
  void SetUp() override {
    ptest::StartEngine();
    mgr_ = CCameraMngr::getInstance();
    ASSERT_NE(mgr_, nullptr);
    mgr_->SetCallbackFunc(&ptest::Recorder::Callback, &events_);
    std::list<_CAM_INFO>& live = mgr_->GetLiveCameras();
    live.clear();
    mgr_->ReleaseLiveCameras();
  }
  // The recorder dies with the fixture, so the manager must let go of it first.
  void TearDown() override { mgr_->SetCallbackFunc(nullptr, nullptr); }

  // Appends, so the order of the calls is the order of the list. Slots that are not given become
  // -1: {3} is stored as 3, -1, -1, -1.
  void AddLive(int cameraId, std::vector<int> players, int offline = 0) {
    _CAM_INFO e{};
    e.cameraId = cameraId;
    std::snprintf(e.idText, sizeof e.idText, "%d", cameraId);
    for (int i = 0; i < 4; ++i) e.players[i] = i < int(players.size()) ? players[i] : -1;
    e.offline = offline;
    mgr_->GetLiveCameras().push_back(e);
    mgr_->ReleaseLiveCameras();
  }

  CCameraMngr* mgr_ = nullptr;
  ptest::Recorder events_;
};

TEST_F(ManagerLocalTest, TheManagerIsOneObjectRegisteredWithTheServerLink) {
  EXPECT_EQ(CCameraMngr::getInstance(), mgr_);
  EXPECT_NE(Vennet::GetInstance()->GetQorAckCallbackFunc(), nullptr);
}

TEST_F(ManagerLocalTest, RepliesUpTo1023BytesAreRaisedWithTheirLineEnd) {
  QorAckCallbackFunc ack = Vennet::GetInstance()->GetQorAckCallbackFunc();
  ASSERT_NE(ack, nullptr);
  PlayerLogCapture log;
  std::string reply = "200 17, Command OK\r\n";
  // 0x1000A is 65546, channel 1 of camera 10. The event carries the whole word as its index and
  // not just the camera.
  ack(0x1000A, reinterpret_cast<uint8_t*>(reply.data()), int32_t(reply.size()));
  auto acks = events_.Of(MP_EVENT_ACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].index, 0x1000A);
  EXPECT_EQ(acks[0].text, reply);
  // The log line leaves out the line end that the event keeps.
  EXPECT_EQ(log.Count("ACK Message from camera channel = 65546, Msg = 200 17, Command OK"), 1);
  EXPECT_EQ(log.LevelOf("ACK Message from camera channel = 65546, Msg = 200 17, Command OK"), 1);

  struct Case {
    size_t length;
    bool raised;
  };
  // A reply of 1023 bytes is the longest that gets through. From 1024 on it is dropped whole, not
  // shortened, and an empty reply still raises an event with empty text.
  for (const Case& c : {Case{1023, true}, Case{1024, false}, Case{1100, false}, Case{0, true}}) {
    events_.Clear();
    std::string text(c.length, 'r');
    ack(7, reinterpret_cast<uint8_t*>(text.data()), int32_t(text.size()));
    const auto seen = events_.Of(MP_EVENT_ACK);
    ASSERT_EQ(seen.size(), c.raised ? 1u : 0u) << c.length;
    if (c.raised) {
      EXPECT_EQ(seen[0].text, text);
    }
  }
}

TEST_F(ManagerLocalTest, ServerLinkEventsAreTranslatedForTheClient) {
  struct Case {
    NET_ENG_EVENT in;
    int out;          // MP_ENG_EVENT, -1 for nothing
    bool passesData;  // the client sees the link's data pointer
  };
  const std::vector<Case> cases = {
      {NET_EVENT_SERVERLOST, MP_EVENT_SERVERLOST, false},
      {NET_EVENT_ALARM, MP_EVENT_ALARM, true},
      {NET_EVENT_MOTION, MP_EVENT_MOTION, true},
      {NET_EVENT_DISKOK, MP_EVENT_DISKOK, true},
      {NET_EVENT_DISKFULL, MP_EVENT_DISKFULL, true},
      {NET_EVENT_VIDEOSTART, -1, false},
      {NET_EVENT_STATIONREBOOT, -1, false},
      {NET_EVENT_VIDEOPLANDEL, -1, false},
      {static_cast<NET_ENG_EVENT>(13), -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.in));
    events_.Clear();
    PlayerLogCapture log;
    // The tests compare the address of this variable and not its value, to show whether the link's
    // own pointer is handed on.
    int32_t value = 42;
    Vennet::GetInstance()->ProcessEventHandle(321, c.in, &value);
    const auto seen = events_.All();
    // Logged for each event, including those that raise nothing for the client.
    const std::string finish = "Finish Qor Event Handler channel = 321, event = " + std::to_string(int(c.in));
    EXPECT_EQ(log.Count(finish), 1);
    EXPECT_EQ(log.LevelOf(finish), 2);
    if (c.out < 0) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, c.out);
    EXPECT_EQ(seen[0].index, 321);
    // A lost server comes through without its data pointer; the other translated events in the
    // table keep it.
    EXPECT_EQ(seen[0].data, c.passesData ? static_cast<void*>(&value) : nullptr);
  }
}

TEST_F(ManagerLocalTest, JoinAddsAnUnknownCameraAndClearsOfflineOfAKnownOne) {
  char address[] = "10.9.8.7";
  Vennet::GetInstance()->ProcessEventHandle(77, NET_EVENT_CAMJOIN, address);
  // Camera 78 is added after the join of 77, so 77 is at the front of the list and 78 at the back.
  AddLive(78, {}, 1);
  Vennet::GetInstance()->ProcessEventHandle(78, NET_EVENT_CAMJOIN, address);

  const std::list<_CAM_INFO> live = mgr_->GetLiveCamerasAndRelease();
  // Two entries and not three: the join of the known camera 78 changes its entry and adds no
  // second one.
  ASSERT_EQ(live.size(), 2u);
  const _CAM_INFO& added = live.front();
  EXPECT_EQ(added.cameraId, 77);
  EXPECT_STREQ(added.idText, "77");
  EXPECT_STREQ(added.ipAddr, "10.9.8.7");
  EXPECT_STREQ(added.name, "");
  for (int p : added.players) EXPECT_EQ(p, -1);
  EXPECT_EQ(added.offline, 0);
  EXPECT_EQ(live.back().offline, 0);
  const auto joins = events_.Of(MP_EVENT_CAMJOIN);
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].index, 77);
  // The client does not get the address as event data; it is found in the live list entry.
  EXPECT_EQ(joins[0].data, nullptr);
}

TEST_F(ManagerLocalTest, ExitIsRaisedOnlyForCamerasInTheLiveList) {
  CLumora* p = CLumora::getInstance(12);
  ASSERT_NE(p, nullptr);
  // Muted beforehand so that the reset can be seen: the last check finds the speaker on again.
  p->Speaker_Mute();
  AddLive(90, {12});
  PlayerLogCapture log;
  // Camera 91 is not in the list, so its exit is swallowed.
  Vennet::GetInstance()->ProcessEventHandle(91, NET_EVENT_CAMEXIT, nullptr);
  EXPECT_TRUE(events_.Of(MP_EVENT_CAMEXIT).empty());
  Vennet::GetInstance()->ProcessEventHandle(90, NET_EVENT_CAMEXIT, nullptr);
  ASSERT_EQ(events_.Of(MP_EVENT_CAMEXIT).size(), 1u);
  EXPECT_EQ(events_.Of(MP_EVENT_CAMEXIT)[0].index, 90);
  // The player showing channel 0 was reset.
  EXPECT_EQ(log.Count("Reset Player index = 12"), 1);
  EXPECT_TRUE(p->GetSpeakerState());
}

TEST_F(ManagerLocalTest, SerialDataIsUnescapedAndGoesToTheLinkedPlayerAndTheClient) {
  CLumora* p = CLumora::getInstance(15);
  ASSERT_NE(p, nullptr);
  ptest::Recorder playerEvents;
  p->SetCallbackFunc(&ptest::Recorder::Callback, &playerEvents);
  AddLive(95, {15});
  // Four pairs are in here: \s is a blank, \0 a zero byte, \c a comma and a doubled backslash a
  // single one.
  char escaped[] = "ab\\sc\\0d\\c\\\\";
  Vennet::GetInstance()->ProcessEventHandle(95, NET_EVENT_UARTDATA, escaped);
  // The length is given because the text holds a zero byte; without it the string would end after
  // "ab c".
  const std::string expected("ab c\0d,\\", 8);
  for (ptest::Recorder* r : {&events_, &playerEvents}) {
    const auto data = r->Of(MP_EVENT_DATA);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].record.kind, uint32_t(kDataSerial));
    EXPECT_EQ(data[0].bytes, expected);
    EXPECT_EQ(data[0].record.extra, 0u);
    EXPECT_EQ(data[0].record.timeWord, 0u);
  }
  // The same bytes go out under two indexes: the client gets the camera's, the player's own
  // callback gets the player's.
  EXPECT_EQ(events_.Of(MP_EVENT_DATA)[0].index, 95);
  EXPECT_EQ(playerEvents.Of(MP_EVENT_DATA)[0].index, 15);

  // No linked player: only the client hears of it.
  playerEvents.Clear();
  events_.Clear();
  char plain[] = "xyz";
  Vennet::GetInstance()->ProcessEventHandle(96, NET_EVENT_UARTDATA, plain);
  EXPECT_EQ(events_.Of(MP_EVENT_DATA).size(), 1u);
  EXPECT_TRUE(playerEvents.All().empty());
  // The recorder is local and the player is not released here, so the callback has to be removed
  // before the test ends.
  p->SetCallbackFunc(nullptr, nullptr);
}

TEST_F(ManagerLocalTest, LinkPlayerIsTheSlotOfTheFirstEntryOfTheCamera) {
  AddLive(50, {3, -1, 9, 4});
  // A duplicate of camera 50 whose slots must not show up in any answer.
  AddLive(50, {8, 8, 8, 8});
  AddLive(0x10032, {});  // only the low 16 bits name the camera
  EXPECT_EQ(mgr_->GetLinkPlayer(50), 3);
  EXPECT_EQ(mgr_->GetLinkPlayer((1 << 16) | 50), -1);
  // The word is 131072 + 50: the low 16 bits give camera 50, the rest gives slot 2, which holds 9.
  EXPECT_EQ(mgr_->GetLinkPlayer((2 << 16) | 50), 9);
  EXPECT_EQ(mgr_->GetLinkPlayer((3 << 16) | 50), 4);
  // An entry has four slots, for channels 0 to 3, so a higher channel must be answered without
  // reading past them.
  EXPECT_EQ(mgr_->GetLinkPlayer((7 << 16) | 50), -1);  // no slot for channel 7
  EXPECT_EQ(mgr_->GetLinkPlayer(51), -1);
}

TEST_F(ManagerLocalTest, DetachingAChannelNobodyShowsAsksNoServer) {
  AddLive(60, {-1});
  PlayerLogCapture log;
  EXPECT_EQ(mgr_->AssignPlayer(-1, 60), 0);
  EXPECT_EQ(log.CountPrefix("Qor Assign Player"), 0);
  // The request itself is logged even though nothing is done for it.
  EXPECT_EQ(log.Count("Assign player, camera device = 60 channel = 0, player index = -1"), 1);
}

TEST_F(ManagerLocalTest, NoPositionSource) {
  // Both start at 0 to show that the call overwrites them with -9999 although it fails.
  int lon = 0;
  int lat = 0;
  EXPECT_EQ(mgr_->GetGPSInfo(5, &lon, &lat), -1);
  EXPECT_EQ(lon, -9999);
  EXPECT_EQ(lat, -9999);
}

TEST_F(ManagerLocalTest, EmptyCommandsAreNotSent) {
  // Empty text, a null pointer and an unknown camera share the result -1, so a caller cannot tell
  // them apart.
  EXPECT_EQ(mgr_->SendControlCmd(5, ""), -1);
  EXPECT_EQ(mgr_->SendControlCmd(5, nullptr), -1);
  EXPECT_EQ(mgr_->SendControlCmd(5, "TCAMC 1, 5, 1\r\n"), -1);  // no such camera
}

TEST(UartPiecesTest, PiecesOf63NeverSplitAnEscapePair) {
  struct Case {
    std::string text;
    std::vector<size_t> lengths;
  };
  const std::string a62(62, 'a');
  // Whether a cut falls inside a pair depends on the run of backslashes before it. After 60
  // letters, three backslashes fill the 63 characters: the first two are a pair, the third opens
  // \s, so the piece ends at 62.
  const std::vector<Case> cases = {
      {std::string(130, 'x'), {63, 63, 4}},
      {std::string(63, 'x'), {63}},
      {"", {}},
      {a62 + "\\s" + "tail", {62, 6}},                 // the pair would straddle the cut
      {std::string(61, 'a') + "\\\\" + "b", {63, 1}},  // an escaped backslash ends the piece
      {std::string(60, 'a') + "\\\\\\s", {62, 2}},     // three backslashes: the last opens a pair
      {"\\", {1}},                                     // one character is never shortened
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    // The 63 here is the largest number of pieces allowed; the length of a piece is fixed inside
    // the function.
    EXPECT_TRUE(uart::CutEscaped(c.text, 63, &pieces));
    std::vector<size_t> lengths;
    std::string joined;
    for (const auto& p : pieces) {
      lengths.push_back(p.size());
      joined += p;
    }
    EXPECT_EQ(lengths, c.lengths) << c.text;
    // Joined again the pieces give the text back, so cutting neither loses nor adds a character.
    EXPECT_EQ(joined, c.text);
  }
}

TEST(UartPiecesTest, TextNeedingMorePiecesThanAllowedIsRefusedWhole) {
  // Starts with old content to show that it does not count towards the result.
  std::vector<std::string> pieces{"left over"};
  EXPECT_TRUE(uart::CutEscaped(std::string(189, 'z'), 3, &pieces));
  EXPECT_EQ(pieces.size(), 3u);
  // Three pieces hold 3 x 63 = 189 characters, so one more needs a fourth. The output is left
  // empty, so no part of a refused text can be sent.
  EXPECT_FALSE(uart::CutEscaped(std::string(190, 'z'), 3, &pieces));
  EXPECT_TRUE(pieces.empty());
  // Pieces shortened at escape pairs need one more piece for the same length.
  EXPECT_FALSE(uart::CutEscaped(std::string(62, 'z') + std::string(126, '\\'), 3, &pieces));
}

}  // namespace
