// Wave-in over SDL's disk driver: capture comes from a raw PCM file, so what the callback hands
// back can be compared byte for byte with what was "spoken".
#include "platform/wave_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

// One header holds 1440 mono 16-bit samples, which is 180 ms at 8000 Hz.
constexpr uint32_t kHeaderBytes = 2880;

// The derived fields must agree with the basic ones: 1 channel of 16 bits gives a block of 2
// bytes, and 8000 blocks give 16000 bytes per second. The refusal test starts from this valid
// format and breaks one field at a time.
WAVEFORMATEX Pcm8k() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 16000;
  return f;
}

// What the callback saw; optionally gives each filled header back at once, as a recorder does.
struct Capture {
  // Guards every other field here, because Proc may run on a different thread from the test body.
  std::mutex lock;
  std::condition_variable changed;
  std::string bytes;
  std::vector<uint32_t> messages;
  std::vector<uint32_t> flagsSeen;
  bool requeue = true;

  // The instance value given to waveInOpen is the Capture pointer, so the Capture must outlive the
  // open device.
  static void Proc(HWAVEIN device, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    auto* self = reinterpret_cast<Capture*>(instance);
    std::unique_lock<std::mutex> g(self->lock);
    self->messages.push_back(message);
    if (message == WIM_DATA) {
      auto* h = reinterpret_cast<WAVEHDR*>(param1);
      // The flags are copied before the header is queued again, because queueing changes them.
      self->flagsSeen.push_back(h->dwFlags);
      self->bytes.append(h->lpData, h->dwBytesRecorded);
      if (self->requeue) {
        // The mutex is released around the call because std::mutex is not recursive: if adding the
        // header led to another callback on this thread, that callback would deadlock on it.
        g.unlock();
        waveInAddBuffer(device, h, sizeof(*h));
        g.lock();
      }
    }
    self->changed.notify_all();
  }
  bool WaitBytes(size_t n) {
    // Returns at once if the bytes are already there and false after 20 seconds. The whole
    // 24000-byte file needs about 1.5 seconds at 16000 bytes per second.
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(20), [&] { return bytes.size() >= n; });
  }
  size_t Count(uint32_t message) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (uint32_t m : messages) n += m == message;
    return n;
  }
};

// Where got first differs from the start of want; want.size() when it holds all of want.
size_t FirstDifference(const std::string& got, const std::string& want) {
  // The four-iterator form stops at the end of the shorter string, so a short capture yields its
  // own length instead of a read past its end.
  const auto at = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
  return static_cast<size_t>(at.first - want.begin());
}

class WaveInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A ramp that never repeats within the file, so a lost or doubled period shows.
    for (int i = 0; i < 12000; ++i) {
      // The largest value is 11999 * 5 + 3 = 59998, which still fits 16 bits, so the ramp does not
      // wrap. Samples are stored low byte first: the first one, 3, becomes the bytes 03 00.
      const auto v = static_cast<uint16_t>(i * 5 + 3);
      spoken_.push_back(static_cast<char>(v & 0xFF));
      spoken_.push_back(static_cast<char>(v >> 8));
    }
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("mic.raw"), spoken_));
    fileIn_ = std::make_unique<ScopedEnv>("SDL_DISKAUDIOFILEIN", dir_.File("mic.raw").c_str());
  }
  HWAVEIN Open(Capture* capture) {
    const WAVEFORMATEX f = Pcm8k();
    HWAVEIN device = nullptr;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // Callers therefore check the handle for null themselves.
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&Capture::Proc),
                         reinterpret_cast<uintptr_t>(capture), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }
  void AddHeaders(HWAVEIN device) {
    for (int i = 0; i < 2; ++i) {
      headers_[i].lpData = area_[i];
      headers_[i].dwBufferLength = kHeaderBytes;
      // Preparing has to come first, because waveInAddBuffer refuses an unprepared header.
      ASSERT_EQ(waveInPrepareHeader(device, &headers_[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(device, &headers_[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }

  // The disk driver paces itself like a real device (a faster pace would outrun the two headers).
  ScopedEnv driver_{"SDL_AUDIODRIVER", "disk"};
  testsupport::TempDir dir_{"wavein"};
  // Built in SetUp rather than here, because the file must be written before its path is published
  // to the driver.
  std::unique_ptr<ScopedEnv> fileIn_;
  std::string spoken_;
  char area_[2][kHeaderBytes] = {};
  WAVEHDR headers_[2] = {};
};

TEST_F(WaveInTest, HandsBackTheCapturedBytesInOrderInFullHeaders) {
  Capture capture;
  HWAVEIN device = Open(&capture);
  ASSERT_NE(device, nullptr);
  AddHeaders(device);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  ASSERT_TRUE(capture.WaitBytes(spoken_.size()));
  {
    std::lock_guard<std::mutex> g(capture.lock);
    // Changed under the lock because Proc reads it there. From now on returned headers stay out of
    // the queue, which lets the close below succeed.
    capture.requeue = false;
  }
  // A callback already past its requeue decision may add its header after a reset.
  MMRESULT closed = WAVERR_STILLPLAYING;
  // Each reset empties the queue, and a close that still reports WAVERR_STILLPLAYING means a late
  // header slipped in, so both steps are repeated, at most 100 times.
  for (int i = 0; i < 100 && closed == WAVERR_STILLPLAYING; ++i) {
    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    closed = waveInClose(device);
  }
  ASSERT_EQ(closed, MMSYSERR_NOERROR);

  EXPECT_EQ(FirstDifference(capture.bytes, spoken_), spoken_.size()) << "bytes lost or out of order";
  // After the file, the disk driver captures silence.
  EXPECT_EQ(capture.bytes.substr(spoken_.size(), 64), std::string(64, '\0'));
  ASSERT_FALSE(capture.flagsSeen.empty());
  for (uint32_t flags : capture.flagsSeen) {
    EXPECT_TRUE(flags & WHDR_DONE);
    EXPECT_FALSE(flags & WHDR_INQUEUE);
  }
  EXPECT_EQ(capture.messages.front(), WIM_OPEN);
  EXPECT_EQ(capture.messages.back(), WIM_CLOSE);
}

TEST_F(WaveInTest, InputWaitsForStartAndResetReturnsEveryQueuedHeaderEmpty) {
  Capture capture;
  // Headers handed back by the reset must not be queued again, or the single close after it would
  // be refused.
  capture.requeue = false;
  HWAVEIN device = Open(&capture);
  ASSERT_NE(device, nullptr);
  AddHeaders(device);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(capture.Count(WIM_DATA), 0u);
  // While headers are queued, the device cannot be closed, and a queued header can be neither
  // unprepared nor added a second time.
  EXPECT_EQ(waveInClose(device), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInUnprepareHeader(device, &headers_[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInAddBuffer(device, &headers_[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

  ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  // Counted without waiting, so both headers must have been reported by the time the close
  // returns.
  EXPECT_EQ(capture.Count(WIM_DATA), 2u);
  // Proc appends dwBytesRecorded bytes from each header, so an empty string means that both came
  // back with nothing recorded.
  EXPECT_TRUE(capture.bytes.empty());
  // The header is no longer queued, but the closed handle is what gets reported.
  EXPECT_EQ(waveInUnprepareHeader(device, &headers_[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveInTest, RefusesWhatItCannotCapture) {
  struct Case {
    const char* what;
    void (*change)(WAVEFORMATEX*);
    uint32_t flags;
    MMRESULT expected;
  };
  const Case cases[] = {
      {"not PCM", [](WAVEFORMATEX* f) { f->wFormatTag = 2; }, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {"12-bit", [](WAVEFORMATEX* f) { f->wBitsPerSample = 12; }, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {"block align", [](WAVEFORMATEX* f) { f->nBlockAlign = 4; }, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {"no channels", [](WAVEFORMATEX* f) { f->nChannels = 0; }, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {"window callback", [](WAVEFORMATEX*) {}, 0x00010000, MMSYSERR_INVALFLAG},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX f = Pcm8k();
    c.change(&f);
    // Starts as a non-null dummy so that the check below proves a failed open writes null.
    HWAVEIN device = reinterpret_cast<HWAVEIN>(1);
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &f, 0, 0, c.flags), c.expected) << c.what;
    EXPECT_EQ(device, nullptr) << c.what;
  }

  Capture capture;
  HWAVEIN device = Open(&capture);
  ASSERT_NE(device, nullptr);
  WAVEHDR unprepared{};
  unprepared.lpData = area_[0];
  unprepared.dwBufferLength = kHeaderBytes;
  EXPECT_EQ(waveInAddBuffer(device, &unprepared, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  // A size one byte short of WAVEHDR is refused.
  EXPECT_EQ(waveInPrepareHeader(device, &unprepared, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
  // The refused header was never queued, so the close succeeds without a reset.
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStart(nullptr), MMSYSERR_INVALHANDLE);
}

}  // namespace
