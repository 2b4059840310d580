// The decode-timing marker beside the engine library. Holds the marker lock: the file goes
// into the library folder every test program shares.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "player/EngineState.h"
#include "lumora/Lumora.h"
#include "player_fixture.h"
#include "player_log_capture.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

std::string MarkerPath() {
  // The address of a function inside the library selects the library's own folder, which need not
  // be the test program's.
  return plat::JoinPath(plat::ModuleDirOf(reinterpret_cast<const void*>(&CLumora::Initialize)), "mtimemode");
}

TEST(PlayerMarkersTest, MtimemodeBesideTheLibrarySetsDecodeTiming) {
  const std::string path = MarkerPath();
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // engine starts.
  std::ofstream(path) << "";
  ASSERT_TRUE(plat::FileExists(path)) << path;
  {
    // The capture comes before the start because the mode line is logged while the engine starts.
    PlayerLogCapture log;
    ptest::StartEngine();
    EXPECT_TRUE(engine::State().decodeTiming.load());
    EXPECT_EQ(log.Count("video decoder using multimedia timer mode"), 1);
    EXPECT_EQ(log.Count("video decoder using thread mode"), 0);
  }
  std::remove(path.c_str());
}

TEST(PlayerMarkersTest, WithoutMtimemodeDecodingRunsOnThreads) {
  // A marker left by an aborted run would turn this into the timer case.
  std::remove(MarkerPath().c_str());
  PlayerLogCapture log;
  ptest::StartEngine();
  EXPECT_FALSE(engine::State().decodeTiming.load());
  EXPECT_EQ(log.Count("video decoder using thread mode"), 1);
  EXPECT_EQ(log.LevelOf("video decoder using thread mode"), 2);
}

}  // namespace
