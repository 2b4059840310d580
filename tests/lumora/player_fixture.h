// Shared by the player and camera manager tests: a look inside a player, a recorder of the
// events a client callback receives, and an engine started once per test program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/BufferPool.h"
#include "lumora/MediaDataRecord.h"
#include "player/EngineState.h"
#include "lumora/Lumora.h"
#include "receiver/StreamReceiver.h"
#include "vennet/Vennet.h"

struct LumoraTestAccess {
  static CStreamReceiver* Receiver(CLumora* p) { return p->m_receiver.load(); }
  static CVideoDecoderPort* VideoDecoder(CLumora* p) { return p->m_videoDecoder; }
  static CVideoConverterPort* VideoConverter(CLumora* p) { return p->m_videoConverter; }
  static CVideoRendererPort* VideoRenderer(CLumora* p) { return p->m_videoRenderer; }
  static CAudioDecoderPort* AudioDecoder(CLumora* p) { return p->m_audioDecoder; }
  static CMediaComponent* AudioRenderer(CLumora* p) { return p->m_audioRenderer; }
  static BufferPool& Pool(CLumora* p) { return *p->m_pool; }
  static std::string OverlayText(CLumora* p) { return p->m_overlayText; }
  static bool FileSaving(CLumora* p) { return p->m_fileSaving; }
  static void SetFileSaving(CLumora* p, bool on) { p->m_fileSaving = on; }
};

namespace ptest {

inline bool WaitFor(const std::function<bool()>& pred, int msec = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

struct Seen {
  MP_ENG_EVENT event = MP_EVENT_FPS;
  int index = 0;
  const void* data = nullptr;
  float value = 0;           // FPS and bandwidth
  std::string text;          // ACK text
  MediaDataRecord record{};  // MP_EVENT_DATA
  std::string bytes;         // the record's bytes
};

// Client callbacks are plain functions: the recorder is passed as the user pointer.
class Recorder {
 public:
  static void Callback(MP_ENG_EVENT event, int index, void* data, void* user) {
    static_cast<Recorder*>(user)->Add(event, index, data);
  }
  void Add(MP_ENG_EVENT event, int index, void* data) {
    Seen s;
    s.event = event;
    s.index = index;
    s.data = data;
    if (data != nullptr) {
      if (event == MP_EVENT_FPS || event == MP_EVENT_BANDWIDTH) s.value = *static_cast<float*>(data);
      if (event == MP_EVENT_ACK) s.text = static_cast<const char*>(data);
      if (event == MP_EVENT_DATA) {
        s.record = *static_cast<MediaDataRecord*>(data);
        if (s.record.data != nullptr)
          s.bytes.assign(static_cast<const char*>(s.record.data), s.record.length);
      }
    }
    std::lock_guard<std::mutex> g(lock_);
    seen_.push_back(s);
  }
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }
  std::vector<Seen> Of(MP_ENG_EVENT event) {
    std::vector<Seen> out;
    for (const Seen& s : All())
      if (s.event == event) out.push_back(s);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    seen_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
};

// Short server-link timings, drive folders in a private place (no log markers), then the engine.
inline void StartEngine() {
  static const std::string drives = "/tmp/lumora_drives_" + std::to_string(::getpid());
  ::setenv("QOR_DRIVE_ROOT", drives.c_str(), 1);
  VennetTimings t;
  t.startupSettleMsec = 20;
  t.replyWaitMsec = 2000;
  t.dataWaitMsec = 2000;
  t.retryMsec = 200;
  t.keepAliveMsec = 400;
  Vennet::SetTimingsForTest(t);
  ASSERT_EQ(CLumora::Initialize(nullptr), 0);
}

// A test that makes players: they are released when it ends, loaded or not (the destructor
// takes their components down).
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override {
    for (int i : used_) CLumora::releaseInstance(i);
  }
  CLumora* Player(int index, int mode = MP_MODE_LIVE) {
    CLumora* p = CLumora::getInstance(index);
    EXPECT_NE(p, nullptr);
    p->SetMode(static_cast<MP_ENG_MODE>(mode));
    used_.push_back(index);
    return p;
  }

  std::vector<int> used_;
};

// Releases the players the tests left behind, then stops the engine.
class EngineEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    for (int i = 0; i < CLumora::kMaxPlayers; ++i)
      if (engine::State().players[i].load() != nullptr) CLumora::releaseInstance(i);
    if (engine::State().initialised.load()) CLumora::UnInitialize();
  }
};

}  // namespace ptest
