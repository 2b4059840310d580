// Engine set-up: the player table, repeated start-up and the log threshold markers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "log/PlayerLog.h"
#include "platform/paths.h"
#include "player/EngineState.h"
#include "lumora/Lumora.h"
#include "player_fixture.h"
#include "player_log_capture.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

TEST(PlayerEngineTest, PlayerTableExistsOnlyAfterInitializeAndOnlyForIndicesInRange) {
  // These two checks need an engine that has not been started in this process, so they must run
  // ahead of any test that calls StartEngine.
  EXPECT_EQ(CLumora::getInstance(0), nullptr);
  EXPECT_EQ(CLumora::getInstance(5), nullptr);

  ptest::StartEngine();
  // Made after start-up because Initialize sets the log threshold itself, which would undo the
  // capture's threshold of 0.
  PlayerLogCapture log;
  EXPECT_EQ(CLumora::getInstance(-1), nullptr);
  EXPECT_EQ(CLumora::getInstance(1024), nullptr);
  CLumora* five = CLumora::getInstance(5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(CLumora::getInstance(5), five);
  EXPECT_EQ(five->GetIndex(), 5);
  ASSERT_NE(CLumora::getInstance(1023), nullptr);
  EXPECT_EQ(log.Count("Create Player, index = 5"), 1);
  EXPECT_EQ(log.LevelOf("Create Player, index = 5"), 2);

  // A second start-up changes nothing: the same player is still in its slot.
  five->SetLantencyTime(321);
  EXPECT_EQ(CLumora::Initialize(nullptr), 0);
  EXPECT_EQ(CLumora::getInstance(5), five);
  EXPECT_EQ(five->GetLatency(), 321);

  CLumora::releaseInstance(5);
  // The table is read directly, since getInstance(5) would create a new player in the empty slot.
  EXPECT_EQ(engine::State().players[5].load(), nullptr);
  EXPECT_EQ(log.Count("Delete Player, index = 5"), 1);
  CLumora* again = CLumora::getInstance(5);
  ASSERT_NE(again, nullptr);
  // The latency tells the players apart: the new one may be given the old one's address, but it
  // cannot still hold 321.
  EXPECT_EQ(again->GetLatency(), 0);  // a fresh player
  EXPECT_EQ(log.Count("Create Player, index = 5"), 2);
}

TEST(PlayerEngineTest, NewPlayerHasTheDocumentedDefaults) {
  ptest::StartEngine();
  // No other test here uses index 9, so getInstance has to make a player instead of returning one
  // that was changed earlier.
  CLumora* p = CLumora::getInstance(9);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetState(), 0);
  EXPECT_EQ(p->GetCameraSession(), -1);
  EXPECT_STREQ(p->GetCameraName(), "");
  EXPECT_EQ(p->GetMode(), MP_MODE_LIVE);
  EXPECT_TRUE(p->GetSpeakerState());
  EXPECT_FALSE(p->GetMicState());
  EXPECT_FALSE(p->GetFileSavingState());
  EXPECT_EQ(LumoraTestAccess::Pool(p).FreeCount(), 256u);
  EXPECT_EQ(LumoraTestAccess::Pool(p).BufferSize(), 2048u);
  EXPECT_EQ(p->RefreshWindow(), -3);  // no renderer
}

TEST(PlayerEngineTest, WithoutMarkersTheEngineLogsErrorsOnly) {
  ptest::StartEngine();
  // StartEngine points the drive root at a folder without markers, which gives 5. A level is
  // logged when it is at or above the threshold.
  EXPECT_EQ(PlayerLog().Threshold(), 5);
  EXPECT_FALSE(PlayerLogEnabled(4));
  EXPECT_TRUE(PlayerLogEnabled(5));
}

class MarkerFiles {
 public:
  MarkerFiles() : root_("/tmp/lumora_marker_root_" + std::to_string(::getpid())) {
    ::setenv("QOR_DRIVE_ROOT", root_.c_str(), 1);
    // The folder for drive c has to exist first, because an ofstream creates a file but not its
    // directory.
    plat::MakeDirectories(root_ + "/c");
  }
  ~MarkerFiles() {
    const std::string cmd = "rm -rf " + root_;
    (void)!std::system(cmd.c_str());
  }
  void Create(const std::string& windowsPath) { std::ofstream(plat::MapDrivePath(windowsPath)) << ""; }
  void RemoveAll() {
    for (const char* m :
         {"c:\\lumora_debug_1", "c:\\lumora_debug_2", "c:\\lumora_debug_3", "c:\\lumora_info"})
      std::remove(plat::MapDrivePath(m).c_str());
  }

 private:
  std::string root_;
};

// The markers are looked up in a fixed order, most detailed log first: debug_3 gives 0, debug_2
// gives 1, debug_1 gives 2 and info gives 3, with 5 when there is none. With info, debug_3 and
// debug_2 all present the result is therefore 0, whatever order they were created in.
TEST(PlayerEngineTest, LogThresholdComesFromTheFirstMarkerThatExists) {
  struct Case {
    std::vector<std::string> markers;
    int threshold;
  };
  const std::vector<Case> cases = {
      {{}, 5},
      {{"c:\\lumora_info"}, 3},
      {{"c:\\lumora_debug_1"}, 2},
      {{"c:\\lumora_debug_2"}, 1},
      {{"c:\\lumora_debug_3"}, 0},
      {{"c:\\lumora_info", "c:\\lumora_debug_1"}, 2},
      {{"c:\\lumora_debug_1", "c:\\lumora_debug_2"}, 1},
      {{"c:\\lumora_info", "c:\\lumora_debug_3", "c:\\lumora_debug_2"}, 0},
  };
  MarkerFiles files;
  for (const Case& c : cases) {
    // The cases share one folder, so a marker left from the last case could win over those of this
    // one.
    files.RemoveAll();
    for (const std::string& m : c.markers) files.Create(m);
    EXPECT_EQ(engine::ThresholdFromMarkers(), c.threshold) << c.markers.size() << " markers";
  }
}

TEST(PlayerEngineTest, InitializeTakesTheThresholdFromTheDriveMarkers) {
  // Only the first Initialize in a process reads the markers, so this test has something to check
  // only when it runs before the others or alone.
  if (engine::State().initialised.load()) GTEST_SKIP() << "the engine was started earlier in this process";
  MarkerFiles files;
  files.Create("c:\\lumora_debug_1");
  VennetTimings t;
  t.startupSettleMsec = 20;
  Vennet::SetTimingsForTest(t);
  // Called directly and not through StartEngine, which would switch the drive root to its own
  // folder and miss the marker created above.
  ASSERT_EQ(CLumora::Initialize(nullptr), 0);
  EXPECT_EQ(PlayerLog().Threshold(), 2);
}

}  // namespace
