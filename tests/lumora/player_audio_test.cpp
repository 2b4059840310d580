// A player's sound: which modes make the audio decoder and renderer, and the speaker switch
// turned off after Load, which keeps the PCM blocks coming to the client and plays none.
#include <gtest/gtest.h>

#include "audio/AudioDecoder.h"
#include "audio/AudioRenderer.h"
#include "audio_fixture.h"
#include "lumora/Lumora.h"
#include "player_fixture.h"

namespace {

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// calls its TearDown after the last test, which releases remaining players and stops the engine.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

class PlayerAudioTest : public ptest::PlayerTest {
 protected:
  void SetUp() override {
    // Chosen before the base set-up starts the engine, and so before a test can load a player with
    // a renderer.
    audiotest::UseSoundDriver();
    ptest::PlayerTest::SetUp();
  }
};

TEST_F(PlayerAudioTest, ModesWithOutputPlayWhatTheyDecode) {
  struct Case {
    int mode;
    bool decoder, renderer;
  };
  const Case cases[] = {{MP_MODE_LIVE, true, true}, {MP_MODE_NOOUTPUT, true, false}, {MP_MODE_RELAY, false, false}};
  // Each mode gets its own index, because getInstance would otherwise return the player already
  // loaded in the previous mode.
  int index = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CLumora* p = Player(index++, c.mode);
    ASSERT_EQ(p->Load(), 0);
    // A dynamic_cast of a null pointer gives null, so a part the mode does not make and one of
    // another class both count as absent.
    EXPECT_EQ(dynamic_cast<CAudioDecoder*>(LumoraTestAccess::AudioDecoder(p)) != nullptr, c.decoder);
    auto* renderer = dynamic_cast<CAudioRenderer*>(LumoraTestAccess::AudioRenderer(p));
    EXPECT_EQ(renderer != nullptr, c.renderer);
    if (renderer != nullptr) {
      EXPECT_EQ(renderer->Previous(), LumoraTestAccess::AudioDecoder(p));
    }
  }
}

TEST_F(PlayerAudioTest, MutedAfterLoadBlocksStillReachTheClientAndNoneIsPlayed) {
  for (const bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "speaker on");
    ptest::Recorder events;
    CLumora* p = Player(muted ? 31 : 30);
    p->SetCallbackFunc(&ptest::Recorder::Callback, &events);
    ASSERT_EQ(p->Load(), 0);
    if (muted) p->Speaker_Mute();
    ASSERT_EQ(p->Start(), 0);
    auto* decoder = LumoraTestAccess::AudioDecoder(p);
    auto* renderer = dynamic_cast<CAudioRenderer*>(LumoraTestAccess::AudioRenderer(p));
    ASSERT_NE(decoder, nullptr);
    ASSERT_NE(renderer, nullptr);

    // Two blocks of A-law, as the receiver would hand them over.
    auto frames = audiotest::Frames(kAudioAlaw, std::vector<audiotest::Bytes>(30, audiotest::Bytes(160, 0x2A)));
    // The frames go straight into the decoder, without a receiver. A-law has one byte per sample
    // and decodes to 16 bits, so 30 * 160 bytes become 9600 bytes of PCM, which is two blocks of
    // 4800.
    for (auto& f : frames) ASSERT_EQ(decoder->EmptyThisBuffer(f->Buffer()), kMediaOk);
    auto blocks = [&events] {
      size_t n = 0;
      for (const ptest::Seen& s : events.Of(MP_EVENT_DATA)) n += s.record.kind == kDataPcm;
      return n;
    };
    ASSERT_TRUE(ptest::WaitFor([&] { return blocks() == 2; }));
    for (const ptest::Seen& s : events.Of(MP_EVENT_DATA)) {
      if (s.record.kind != kDataPcm) continue;
      EXPECT_EQ(s.record.length, 4800u);
      EXPECT_EQ(s.record.extra, 8u + 256u);
    }
    if (muted) {
      EXPECT_EQ(renderer->GetCounts().written, 0u);
    } else {
      // A block seen by the client may not have been written by the renderer yet, so the count is
      // polled.
      EXPECT_TRUE(ptest::WaitFor([&] { return renderer->GetCounts().written == 2; }));
    }
    // The recorder lives for one pass of the loop while the player lasts until TearDown, so the
    // player is stopped before its callback target goes away.
    p->Stop();
    p->Unload();
  }
}

}  // namespace
