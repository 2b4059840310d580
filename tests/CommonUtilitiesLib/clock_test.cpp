/*
 * Tests that the OS millisecond clock agrees with the wall clock, keeps counting when its 32-bit
 * tick wraps, and does not run backwards within a thread. The wrap test replaces the tick source
 * with FakeTick, so it can set the tick through gFakeTick without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "CommonUtilitiesLib/OS.h"
#include "platform/os.h"

namespace {

std::atomic<uint32_t> gFakeTick{0};
uint32_t FakeTick() {
  return gFakeTick.load();
}

struct FakeTickScope {
  explicit FakeTickScope(uint32_t start) {
    // The value is set before the source is switched, so the first fake reading is already start.
    gFakeTick = start;
    plat::SetTickSourceForTest(FakeTick);
  }
  // Runs even when a test returns early, so FakeTick does not stay installed for later tests.
  ~FakeTickScope() { plat::SetTickSourceForTest(nullptr); }
};

TEST(OSClockTest, NowIsMillisecondsSince1970) {
  OS::Initialize();
  int64_t wall = static_cast<int64_t>(std::time(nullptr)) * 1000;
  int64_t now = OS::NowMsec();
  // time() drops the fraction of a second, which alone can make a difference of up to 999 ms.
  EXPECT_LT(std::llabs(now - wall), 5000);

  int64_t startup = OS::StartupWallClockMsec();
  OS::Initialize();  // later calls change nothing
  EXPECT_EQ(OS::StartupWallClockMsec(), startup);
}

TEST(OSClockTest, MonotonicAcrossTheTickWrap) {
  OS::Initialize();
  FakeTickScope fake(0xFFFFFF00u);
  int64_t t0 = OS::NowMsec();
  gFakeTick = 0xFFFFFFF0u;
  int64_t t1 = OS::NowMsec();
  EXPECT_EQ(t1 - t0, 0xF0);

  gFakeTick = 0x00000010u;  // wrapped
  int64_t t2 = OS::NowMsec();
  // 0x10 ticks up to the wrap and 0x10 after it.
  EXPECT_EQ(t2 - t1, 0x20);

  gFakeTick = 0x00001000u;
  int64_t t3 = OS::NowMsec();
  EXPECT_EQ(t3 - t2, 0xFF0);

  // A second wrap extends again.
  gFakeTick = 0xFFFFFFFFu;
  int64_t t4 = OS::NowMsec();
  gFakeTick = 0x00000001u;
  int64_t t5 = OS::NowMsec();
  EXPECT_EQ(t5 - t4, 2);
  // After two wraps the extended tick is 2 * 2^32 + 1, and the start value 0xFFFFFF00 is taken
  // off.
  EXPECT_EQ(t5 - t0, (int64_t{1} << 33) - 0xFFFFFF00 + 1);
}

TEST(OSClockTest, NeverGoesBackAcrossThreads) {
  OS::Initialize();
  std::atomic<bool> backwards{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      int64_t last = OS::NowMsec();
      for (int i = 0; i < 20000; ++i) {
        int64_t now = OS::NowMsec();
        // Each thread compares only its own successive readings; equal ones are allowed.
        if (now < last) backwards = true;
        last = now;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(backwards);
}

}  // namespace
