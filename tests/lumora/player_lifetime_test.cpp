// Players and timer managers that other threads still use when the client lets them go: the RTP
// sink inside a player being released, two threads asking for the same new player, and an engine
// shut down under running receivers. These show their faults under the sanitizers (use after
// free, leaks) as well as in the values checked.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lumora/Lumora.h"
#include "platform/os.h"
#include "player/EngineState.h"
#include "player_fixture.h"
#include "player_log_capture.h"
#include "receiver_fixture.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

// Every reading of the tick count is 6 s after the last, so every packet after a player's first
// ends a bandwidth interval and raises MP_EVENT_BANDWIDTH from inside the packet entry.
std::atomic<uint32_t> gTick{1};
uint32_t SixSecondsOn() {
  return gTick += 6000;
}

class SixSecondTicks {
 public:
  SixSecondTicks() { plat::SetTickSourceForTest(&SixSecondsOn); }
  ~SixSecondTicks() { plat::SetTickSourceForTest(nullptr); }
};

// The client's callback holds the server link's thread inside the player for a while.
struct SlowClient {
  static void Callback(MP_ENG_EVENT event, int, void*, void* user) {
    if (event != MP_EVENT_BANDWIDTH) return;
    static_cast<SlowClient*>(user)->inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::atomic<bool> inside{false};
};

// The server link's task thread: hands the same packet to the engine's sink until told to stop.
class LinkThread {
 public:
  explicit LinkThread(int player)
      : packet_(rxtest::WholeFrame(7, rxtest::Tw(12, 0, 0), rxtest::Payload(200, 3))),
        thread_([this, player] {
          while (!stop_.load())
            engine::RtpStreamSink(player, packet_.data(), static_cast<int32_t>(packet_.size()));
        }) {}
  ~LinkThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  rxtest::Bytes packet_;
  std::thread thread_;
};

TEST(PlayerLifetimeTest, ReleasingAPlayerWaitsForThePacketTheSinkIsHandingIt) {
  ptest::StartEngine();
  SixSecondTicks ticks;
  constexpr int kIndex = 600;
  for (int round = 0; round < 3; ++round) {
    SlowClient client;
    CLumora* p = CLumora::getInstance(kIndex);
    ASSERT_NE(p, nullptr);
    p->SetMode(MP_MODE_RELAY);
    p->SetCallbackFunc(&SlowClient::Callback, &client);
    ASSERT_EQ(p->Load(), 0);
    ASSERT_EQ(p->Start(), 0);
    LinkThread link(kIndex);
    ASSERT_TRUE(ptest::WaitFor([&] { return client.inside.load(); })) << "round " << round;
    // The link thread is in the client's callback, inside the player's packet entry.
    CLumora::releaseInstance(kIndex);
    EXPECT_EQ(engine::State().players[kIndex].load(), nullptr);
  }
}

TEST(PlayerLifetimeTest, TwoThreadsAskingForANewPlayerGetTheSameOne) {
  ptest::StartEngine();
  constexpr int kFirst = 700;
  constexpr int kCount = 100;
  PlayerLogCapture log;
  std::barrier together(2);
  std::vector<CLumora*> mine(kCount), theirs(kCount);
  auto ask = [&](std::vector<CLumora*>* got) {
    for (int i = 0; i < kCount; ++i) {
      together.arrive_and_wait();
      (*got)[static_cast<size_t>(i)] = CLumora::getInstance(kFirst + i);
    }
  };
  std::thread link(ask, &theirs);
  ask(&mine);
  link.join();
  for (int i = 0; i < kCount; ++i) {
    const size_t at = static_cast<size_t>(i);
    ASSERT_NE(mine[at], nullptr);
    EXPECT_EQ(mine[at], theirs[at]) << "index " << kFirst + i;
    EXPECT_EQ(engine::State().players[kFirst + i].load(), mine[at]);
    EXPECT_EQ(log.Count("Create Player, index = " + std::to_string(kFirst + i)), 1);
    CLumora::releaseInstance(kFirst + i);
  }
}

// Shutting the engine down leaves players alone (they are the client's): a receiver that is
// still running must be able to stop, and be destroyed, afterwards.
TEST(PlayerLifetimeTest, PlayersStillRunningStopAndGoAfterTheEngineShutsDown) {
  ptest::StartEngine();
  CLumora* stopped = CLumora::getInstance(800);
  CLumora* destroyed = CLumora::getInstance(801);
  for (CLumora* p : {stopped, destroyed}) {
    ASSERT_EQ(p->Load(), 0);
    ASSERT_EQ(p->Start(), 0);
  }
  CLumora::UnInitialize();
  EXPECT_EQ(stopped->Stop(), 0);
  EXPECT_EQ(stopped->Unload(), 0);
  CLumora::releaseInstance(800);
  CLumora::releaseInstance(801);
  EXPECT_EQ(engine::State().players[801].load(), nullptr);
}

}  // namespace
