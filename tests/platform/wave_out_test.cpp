// Wave-out over SDL's disk driver: buffers play whole and in order, each reported done once;
// the winmm refusals (unprepared, still playing, bad format) and reset.
#include "platform/wave_out.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Filled by OnDevice and read by the test, hence the lock. Headers are kept in completion order,
// and a header reported twice would appear twice.
struct Done {
  std::mutex lock;
  std::vector<WAVEHDR*> headers;
  int opened = 0, closed = 0;
};

void OnDevice(HWAVEOUT, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t) {
  auto* done = reinterpret_cast<Done*>(instance);
  std::lock_guard<std::mutex> g(done->lock);
  if (message == WOM_DONE) done->headers.push_back(reinterpret_cast<WAVEHDR*>(param1));
  if (message == WOM_OPEN) ++done->opened;
  if (message == WOM_CLOSE) ++done->closed;
}

// Pcm16(16000, 2), for example, gives a block of 4 bytes and 64000 bytes per second.
WAVEFORMATEX Pcm16(uint32_t rate, uint16_t channels) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<uint16_t>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// Polls for about 5 seconds at most. The predicate runs many times and once more at the end, so it
// must be repeatable and take any lock it needs itself.
bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

class WaveOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from writing to the same file.
    file_ = "/tmp/wave_out_" + std::to_string(getpid()) + ".pcm";
    // Both variables have to be in place before a test opens its device.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
  }
  void TearDown() override {
    // Runs even when an ASSERT ends a test early, so a held device cannot stall the tests that
    // follow.
    plat::SetWaveOutHeldForTest(false);
    std::remove(file_.c_str());
  }
  HWAVEOUT Open(const WAVEFORMATEX& format) {
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(&OnDevice),
                          reinterpret_cast<uintptr_t>(&done_), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }
  size_t DoneCount() {
    std::lock_guard<std::mutex> g(done_.lock);
    return done_.headers.size();
  }

  std::string file_;
  Done done_;
};

TEST_F(WaveOutTest, BuffersPlayWholeAndInOrderAndEachIsReportedDoneOnce) {
  HWAVEOUT device = Open(Pcm16(16000, 2));
  ASSERT_NE(device, nullptr);
  // Three buffers of odd lengths (whole sample frames), each a different ramp.
  std::vector<Bytes> data;
  WAVEHDR headers[3];
  for (int i = 0; i < 3; ++i) {
    // The lengths are 4000, 5236 and 6472 bytes, all multiples of the 4-byte stereo frame.
    Bytes d(4000 + 1236 * i);
    // Values run from 1 to 250 and never reach 0, so data cannot be mistaken for the silence
    // around it. The steps 3, 4 and 5 make the buffers differ, which exposes a wrong order.
    for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<char>(1 + (k * (i + 3)) % 250);
    data.push_back(d);
  }
  for (int i = 0; i < 3; ++i) {
    headers[i].lpData = data[i].data();
    headers[i].dwBufferLength = static_cast<uint32_t>(data[i].size());
    ASSERT_EQ(waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // Buffer 0 alone lasts 62.5 ms (4000 bytes at 64000 per second), so it is expected to be still
  // queued here.
  EXPECT_EQ(waveOutWrite(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  ASSERT_TRUE(WaitUntil([this] { return DoneCount() == 3; }));
  for (WAVEHDR& h : headers) {
    EXPECT_TRUE(h.dwFlags & WHDR_DONE);
    EXPECT_FALSE(h.dwFlags & WHDR_INQUEUE);
    // Unprepared before the close, since the call needs a live handle.
    EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  // Comparing the whole list checks order and count together: a repeated report would make it
  // longer.
  EXPECT_EQ(done_.headers, (std::vector<WAVEHDR*>{&headers[0], &headers[1], &headers[2]}));
  EXPECT_EQ(done_.opened, 1);
  EXPECT_EQ(done_.closed, 1);

  std::ifstream in(file_, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes played((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes all;
  for (const Bytes& d : data) all.insert(all.end(), d.begin(), d.end());
  // Back to back, with silence around them.
  const auto at = std::search(played.begin(), played.end(), all.begin(), all.end());
  // Has to stop the test on failure, because the check of the tail steps all.size() bytes on from
  // this position.
  ASSERT_NE(at, played.end());
  EXPECT_TRUE(std::all_of(played.begin(), at, [](char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(at + static_cast<std::ptrdiff_t>(all.size()), played.end(), [](char c) { return c == 0; }));
}

TEST_F(WaveOutTest, RefusalsAndResetFollowWinmm) {
  WAVEFORMATEX bad = Pcm16(8000, 1);
  // One 16-bit channel needs a block of 2, so 3 contradicts the other fields.
  bad.nBlockAlign = 3;
  HWAVEOUT device = nullptr;
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &bad, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(waveOutWrite(nullptr, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);

  // Held before the device opens, so the 200 ms buffer cannot finish while the refusals below are
  // being checked.
  plat::SetWaveOutHeldForTest(true);
  device = Open(Pcm16(8000, 1));
  Bytes d(3200, 1);
  WAVEHDR h;
  h.lpData = d.data();
  h.dwBufferLength = static_cast<uint32_t>(d.size());
  // Must come before the prepare call, as it tests the unprepared state.
  EXPECT_EQ(waveOutWrite(device, &h, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  ASSERT_EQ(waveOutPrepareHeader(device, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(device, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
  EXPECT_EQ(DoneCount(), 0u) << "a held device finishes nothing";
  // The reset gives the header back although the device is still held. Only then do unpreparing
  // and closing succeed.
  EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([this] { return DoneCount() == 1; }));
  EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

}  // namespace
