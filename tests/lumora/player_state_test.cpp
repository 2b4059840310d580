// The player's state machine, its refusals and what Load builds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "components/MMTimerMgr.h"
#include "lumora/Lumora.h"
#include "player/ComponentFactory.h"
#include "player_fixture.h"
#include "player_log_capture.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

class PlayerStateTest : public ptest::PlayerTest {
 protected:
  // Brings a player from state 0 to the given state.
  static void Reach(CLumora* p, int state) {
    // The steps build on each other: state 3 goes through Load, Start and Pause in turn. A failing
    // ASSERT returns from this helper only, so the calling test carries on and shows the wrong
    // state in its own checks.
    if (state >= 1) {
      ASSERT_EQ(p->Load(), 0);
    }
    if (state >= 2) {
      ASSERT_EQ(p->Start(), 0);
    }
    if (state == 3) {
      ASSERT_EQ(p->Pause(), 0);
    }
    ASSERT_EQ(p->GetState(), state);
  }
};

TEST_F(PlayerStateTest, EveryOperationOutsideItsStateIsRefusedWithItsLogLine) {
  using Op = std::function<int(CLumora*)>;
  const Op load = [](CLumora* p) { return p->Load(); };
  const Op unload = [](CLumora* p) { return p->Unload(); };
  const Op start = [](CLumora* p) { return p->Start(); };
  const Op stop = [](CLumora* p) { return p->Stop(); };
  const Op pause = [](CLumora* p) { return p->Pause(); };
  const Op resume = [](CLumora* p) { return p->Resume(); };
  struct Case {
    int state;
    const char* name;
    Op op;
    // A format string whose %d is filled with the player's index when the case runs.
    const char* line;  // "" when the refusal logs nothing
  };
  // Start in state 3 is absent because it is no refusal: it resumes the player, as a later test
  // checks. Resume is refused outside state 3 without a log line.
  const std::vector<Case> cases = {
      {0, "unload", unload, "Failed Unload Player index = %d, invalid state"},
      {0, "start", start, "Failed start Player index = %d, invalid state"},
      {0, "stop", stop, "Failed stop Player index = %d, invalid state"},
      {0, "pause", pause, "Failed pause Player index = %d, invalid state"},
      {0, "resume", resume, ""},
      {1, "load", load, "Failed Load Player index = %d, invalid state"},
      {1, "stop", stop, "Failed stop Player index = %d, invalid state"},
      {1, "pause", pause, "Failed pause Player index = %d, invalid state"},
      {1, "resume", resume, ""},
      {2, "load", load, "Failed Load Player index = %d, invalid state"},
      {2, "unload", unload, "Failed Unload Player index = %d, invalid state"},
      {2, "resume", resume, ""},
      {3, "load", load, "Failed Load Player index = %d, invalid state"},
      {3, "unload", unload, "Failed Unload Player index = %d, invalid state"},
      {3, "stop", stop, "Failed stop Player index = %d, invalid state"},
      {3, "pause", pause, "Failed pause Player index = %d, invalid state"},
  };
  // Each case uses a new index, so a player left loaded, playing or paused by one case never
  // serves the next.
  int index = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(c.state));
    CLumora* p = Player(index);
    Reach(p, c.state);
    // Opened after Reach, so the lines logged on the way to the state are not captured along with
    // the refusal.
    PlayerLogCapture log;
    EXPECT_EQ(c.op(p), -3);
    // A refusal must leave the state as it was, besides returning -3.
    EXPECT_EQ(p->GetState(), c.state);
    if (c.line[0] != '\0') {
      char expected[128];
      std::snprintf(expected, sizeof expected, c.line, index);
      EXPECT_EQ(log.Count(expected), 1);
      EXPECT_EQ(log.LevelOf(expected), 2);
    } else {
      EXPECT_EQ(log.CountPrefix("Failed"), 0);
    }
    ++index;
  }
}

TEST_F(PlayerStateTest, FullCycleLogsEachStepAndCanBeRepeated) {
  CLumora* p = Player(7);
  PlayerLogCapture log;
  // The second round proves that Unload leaves the player fit for another Load. It is also why
  // each line is expected twice further down.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(p->Load(), 0);
    EXPECT_EQ(p->GetState(), 1);
    ASSERT_NE(LumoraTestAccess::Receiver(p), nullptr);
    ASSERT_EQ(p->Start(), 0);
    EXPECT_EQ(p->GetState(), 2);
    ASSERT_EQ(p->Pause(), 0);
    EXPECT_EQ(p->GetState(), 3);
    ASSERT_EQ(p->Resume(), 0);
    EXPECT_EQ(p->GetState(), 2);
    ASSERT_EQ(p->Stop(), 0);
    EXPECT_EQ(p->GetState(), 1);
    ASSERT_EQ(p->Unload(), 0);
    EXPECT_EQ(p->GetState(), 0);
    EXPECT_EQ(LumoraTestAccess::Receiver(p), nullptr);
  }
  for (const char* line :
       {"Load Player index = 7", "Finish Load Player index = 7", "Start Player index = 7, Camera = -1",
        "Finish Start Player index = 7", "Pause Player index = 7", "Resume Player index = 7",
        "Stop Player index = 7", "Finish Stop Player index = 7", "Unload Player index = 7",
        "Finish Unload Player index = 7"}) {
    EXPECT_EQ(log.Count(line), 2) << line;
    EXPECT_EQ(log.LevelOf(line), 2) << line;
  }
}

TEST_F(PlayerStateTest, StartOnAPausedPlayerResumesIt) {
  CLumora* p = Player(8);
  Reach(p, 3);
  // Reach has already logged a start of its own, so the capture must begin after it for the zero
  // count of start lines to hold.
  PlayerLogCapture log;
  EXPECT_EQ(p->Start(), 0);
  EXPECT_EQ(p->GetState(), 2);
  EXPECT_EQ(log.Count("Resume Player index = 8"), 1);
  EXPECT_EQ(log.CountPrefix("Start Player"), 0);
}

TEST_F(PlayerStateTest, LocalModeSetsLatencyFiftyAndStopsRecording) {
  CLumora* p = Player(9);
  // A value other than 50 is set first, so the 50 read below can only come from the mode change.
  p->SetLantencyTime(800);
  LumoraTestAccess::SetFileSaving(p, true);
  EXPECT_EQ(p->SetMode(MP_MODE_LOCAL), 0);
  EXPECT_EQ(p->GetLatency(), 50);
  EXPECT_FALSE(p->GetFileSavingState());
  // The receiver made at Load takes the player's latency; later changes reach it too.
  ASSERT_EQ(p->Load(), 0);
  EXPECT_EQ(LumoraTestAccess::Receiver(p)->Latency(), 50);
  p->SetLantencyTime(301);
  EXPECT_EQ(LumoraTestAccess::Receiver(p)->Latency(), 301);
}

TEST_F(PlayerStateTest, RelayAndNoOutputModesStopRecording) {
  for (int mode : std::vector<int>{MP_MODE_RELAY, MP_MODE_NOOUTPUT, MP_MODE_LIVE | MP_MODE_NOOUTPUT}) {
    // Adding the mode to 20 gives each mode its own player, so a recording flag cleared by one
    // case cannot hide a failure in the next.
    CLumora* p = Player(20 + mode);
    LumoraTestAccess::SetFileSaving(p, true);
    p->SetMode(static_cast<MP_ENG_MODE>(mode));
    EXPECT_FALSE(p->GetFileSavingState()) << mode;
  }
  // The counter-check: plain live mode leaves recording on, so SetMode does not simply clear the
  // flag each time.
  CLumora* live = Player(40);
  LumoraTestAccess::SetFileSaving(live, true);
  live->SetMode(MP_MODE_LIVE);
  EXPECT_TRUE(live->GetFileSavingState());
}

TEST_F(PlayerStateTest, LocalPlayIntervalIsCheckedAndReachesTheReceiver) {
  struct Case {
    int mode;
    int ms;
    int result;
  };
  // An interval needs the local flag and a value from 0 to 10000, both ends included. In live mode
  // even 10 ms is refused, and -1 and 10001 lie just outside the range.
  const std::vector<Case> cases = {
      {MP_MODE_LIVE, 10, -2},    {MP_MODE_RELAY, 0, -2},
      {MP_MODE_LOCAL, -1, -2},   {MP_MODE_LOCAL, 10001, -2},
      {MP_MODE_LOCAL, 0, 0},     {MP_MODE_LOCAL, 1, 0},
      {MP_MODE_LOCAL, 10000, 0}, {MP_MODE_LOCAL | MP_MODE_RELAY, 40, 0},
  };
  int index = 50;
  for (const Case& c : cases) {
    CLumora* p = Player(index++, c.mode);
    EXPECT_EQ(p->SetLocalVideoPlayInterval(c.ms), c.result) << "mode " << c.mode << " ms " << c.ms;
  }

  // Stored for the next Load, and passed on at once to a receiver that exists.
  CLumora* p = Player(60, MP_MODE_LOCAL);
  ASSERT_EQ(p->SetLocalVideoPlayInterval(40), 0);
  ASSERT_EQ(p->Load(), 0);
  CStreamReceiver* r = LumoraTestAccess::Receiver(p);
  // An interval of 40 becomes the receiver's tick period, with one frame shown per tick.
  EXPECT_EQ(r->TickPeriod(), 40);
  EXPECT_TRUE(r->OneFramePerTick());
  ASSERT_EQ(p->SetLocalVideoPlayInterval(0), 0);
  // An interval of 0 turns pacing off: the receiver falls back to a 10 ms tick and is no longer
  // held to one frame per tick.
  EXPECT_EQ(r->TickPeriod(), 10);
  EXPECT_FALSE(r->OneFramePerTick());
}

// A decoding player that cannot build a part of its video chain says so and stays unloaded,
// with nothing left behind; one that needs no such part loads. Only a relay player moves the
// receivers' ticks onto plain threads.
TEST_F(PlayerStateTest, APlayerThatCannotBuildItsVideoChainFailsLoad) {
  struct Case {
    int mode;
    components::CreationFailure failure;
    int result;
    const char* line;  // with the player index
  };
  // The last two cases set a failure for a part their mode never builds, so Load does not run into
  // it and succeeds.
  const std::vector<Case> cases = {
      {MP_MODE_LIVE, components::CreationFailure::kVideoConverter, -3, "Failed Load Player index = %d, no video converter"},
      {MP_MODE_LIVE, components::CreationFailure::kVideoRenderer, -3, "Failed Load Player index = %d, no video renderer"},
      {MP_MODE_LOCAL, components::CreationFailure::kVideoRenderer, -3, "Failed Load Player index = %d, no video renderer"},
      {MP_MODE_NOOUTPUT, components::CreationFailure::kVideoConverter, 0, ""},
      {MP_MODE_RELAY, components::CreationFailure::kVideoRenderer, 0, ""},
  };
  int index = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " index " + std::to_string(index));
    CLumora* p = Player(index, c.mode);
    PlayerLogCapture log;
    components::SetCreationFailureForTest(c.failure);
    // The result is kept and checked later so that the forced failure is switched off first.
    // Otherwise an ASSERT could leave the test with it still set, and the second Load below would
    // fail too.
    const int result = p->Load();
    components::SetCreationFailureForTest(components::CreationFailure::kNone);
    EXPECT_EQ(result, c.result);
    if (c.result != 0) {
      char expected[128];
      std::snprintf(expected, sizeof expected, c.line, index);
      // A failed build is logged at level 5, while the refusals for a wrong state use level 2.
      EXPECT_EQ(log.LevelOf(expected), 5);
      EXPECT_EQ(p->GetState(), 0);
      EXPECT_EQ(LumoraTestAccess::Receiver(p), nullptr);
      EXPECT_EQ(LumoraTestAccess::VideoDecoder(p), nullptr);
      EXPECT_EQ(LumoraTestAccess::VideoConverter(p), nullptr);
      EXPECT_EQ(LumoraTestAccess::VideoRenderer(p), nullptr);
      EXPECT_EQ(log.Count("Finish Load Player index = " + std::to_string(index)), 0);
      // Nothing was left half made: the next Load builds the whole chain.
      ASSERT_EQ(p->Load(), 0);
      EXPECT_NE(LumoraTestAccess::VideoConverter(p), nullptr);
      EXPECT_NE(LumoraTestAccess::VideoRenderer(p), nullptr);
    }
    // Both paths end loaded: cases with result 0 through the first Load, the failing ones through
    // the repeated Load.
    EXPECT_EQ(p->GetState(), 1);
    // The relay case stands last in the table, so the switch is seen at 0 for the decoding players
    // before it is expected to be 1.
    EXPECT_EQ(MMTimerMgr::TimerThreadSwitch(), c.mode == MP_MODE_RELAY ? 1 : 0);
    ++index;
  }
}

TEST_F(PlayerStateTest, ResetTurnsTheSpeakerBackOnAndLogs) {
  CLumora* p = Player(80);
  // Muted first so that Reset has something to undo.
  p->Speaker_Mute();
  EXPECT_FALSE(p->GetSpeakerState());
  PlayerLogCapture log;
  EXPECT_EQ(p->Reset(), 0);
  EXPECT_TRUE(p->GetSpeakerState());
  EXPECT_EQ(log.Count("Reset Player index = 80"), 1);
}

}  // namespace
