// What Load builds for pictures, and the display settings reaching the components it built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/Lumora.h"
#include "player_fixture.h"
#include "player_log_capture.h"
#include "presentation_fixture.h"
#include "receiver/DecoderPorts.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

class PlayerVideoTest : public ptest::PlayerTest {
 protected:
  testsupport::HeadlessWindows windows_;  // outlives the players TearDown releases
  // The cast gives null both when Load built no converter and when the component is of another
  // type, so one null check covers both.
  static CVideoConverter* Converter(CLumora* p) {
    return dynamic_cast<CVideoConverter*>(LumoraTestAccess::VideoConverter(p));
  }
  static CVideoRenderer* Renderer(CLumora* p) {
    return dynamic_cast<CVideoRenderer*>(LumoraTestAccess::VideoRenderer(p));
  }
};

TEST_F(PlayerVideoTest, LoadBuildsAndLinksTheChainTheModeAsksFor) {
  struct Case {
    int mode;
    bool decoder;
    bool output;
  };
  // The relay flag suppresses the whole video chain even when combined with live, while the
  // no-output flag keeps the decoder and drops the converter and renderer.
  const std::vector<Case> cases = {
      {MP_MODE_LIVE, true, true},          {MP_MODE_LOCAL, true, true},
      {MP_MODE_NOOUTPUT, true, false},     {MP_MODE_LIVE | MP_MODE_NOOUTPUT, true, false},
      {MP_MODE_RELAY, false, false},       {MP_MODE_LIVE | MP_MODE_RELAY, false, false},
  };
  int index = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    CLumora* p = Player(index++, c.mode);
    ASSERT_EQ(p->Load(), 0);
    CVideoDecoderPort* decoder = LumoraTestAccess::VideoDecoder(p);
    CVideoConverter* converter = Converter(p);
    CVideoRenderer* renderer = Renderer(p);
    EXPECT_EQ(decoder != nullptr, c.decoder);
    EXPECT_EQ(converter != nullptr, c.output);
    EXPECT_EQ(renderer != nullptr, c.output);
    if (decoder != nullptr) {
      // Pictures travel from the receiver to the decoder, then the converter, then the renderer.
      // Each link is checked as far as the mode builds it.
      EXPECT_EQ(LumoraTestAccess::Receiver(p)->Next(), decoder);
    }
    if (!c.output) continue;
    EXPECT_EQ(decoder->Next(), converter);
    EXPECT_EQ(converter->Next(), renderer);
    for (CMediaComponent* component : {static_cast<CMediaComponent*>(converter), static_cast<CMediaComponent*>(renderer)}) {
      EXPECT_FALSE(component->IsThreaded());
      EXPECT_EQ(component->State(), kStateIdle);
    }
  }
}

TEST_F(PlayerVideoTest, SettingsMadeBeforeLoadReachTheNewComponents) {
  present::ChildWindow window(320, 240);
  CLumora* p = Player(20);
  p->SetDisplayHDC(window.Dc());
  p->SetDisplayRange(10, 20, 300, 200);
  p->SetVideoAutoScale(false);
  // The two flags differ, so arguments swapped on their way to the converter would show.
  p->EnableTextOverlap(false, true);
  p->SetOverlapTextContent("North gate");
  ASSERT_EQ(p->Load(), 0);

  CVideoRenderer* renderer = Renderer(p);
  ASSERT_NE(renderer, nullptr);
  // With auto-scale off the output area is the display range itself, not fitted to a picture's
  // proportions.
  EXPECT_EQ(renderer->OutputArea(), (video::Area{10, 20, 300, 200}));
  EXPECT_FALSE(renderer->DirectDrawOn());
  CVideoConverter* converter = Converter(p);
  ASSERT_NE(converter, nullptr);
  EXPECT_FALSE(converter->ShowText());
  EXPECT_TRUE(converter->ShowTime());
  EXPECT_EQ(converter->Overlay().OverlayText(), "North gate");
}

TEST_F(PlayerVideoTest, DisplaySettingsPassToALoadedPlayersComponents) {
  present::ChildWindow window(400, 400);
  // White beforehand, so black strips found later must have been drawn and are not just an
  // unpainted window.
  window.Paint(0xFFFFFF);
  CLumora* p = Player(30);
  EXPECT_EQ(p->RefreshWindow(), -3);  // nothing to refresh before Load
  p->SetDisplayHDC(window.Dc());
  ASSERT_EQ(p->Load(), 0);
  CVideoRenderer* renderer = Renderer(p);
  CVideoConverter* converter = Converter(p);
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(converter, nullptr);

  // A 1280 x 720 picture from the decoder's side of the converter.
  present::YuvImage img = present::YuvImage::Flat(1280, 720, testsupport::kYuvRed);
  // Plays the decoder's part by hand: the size and the three planes must be set before the start
  // command makes the converter process the picture.
  converter->SetParameter(kParamWidth, &img.width);
  converter->SetParameter(kParamHeight, &img.height);
  converter->SetParameter(kParamPlaneY, img.Y());
  converter->SetParameter(kParamPlaneU, img.U());
  converter->SetParameter(kParamPlaneV, img.V());
  ASSERT_EQ(converter->SendCommand(kCmdStart, 0), kMediaOk);

  // A new range is laid out and refreshed at once: the strips around the picture turn black.
  PlayerLogCapture log;
  ASSERT_EQ(p->SetDisplayRange(0, 0, 400, 400), 0);
  EXPECT_EQ(log.LevelOf("Set display range Player index = 30, x= 0 y = 0 w = 400 h= 400"), 2);
  // Auto-scale keeps the picture's proportions: 400 pixels of width give 400 * 720 / 1280 = 225
  // rows, and (400 - 225) / 2 = 87.5 is cut to 87 for the top edge.
  EXPECT_EQ(renderer->OutputArea(), (video::Area{0, 87, 400, 225}));
  std::vector<uint32_t> px = window.Pixels();
  // Pixels are indexed as row * 400 + column. The picture covers rows 87 to 311, so rows 10 and
  // 350 fall in the strips and row 200 inside the picture.
  EXPECT_EQ(px[10 * 400 + 200], 0u);
  // The picture is one flat colour, so the reference for its first pixel holds for any point of
  // it, however it was scaled.
  EXPECT_EQ(px[200 * 400 + 200], present::ReferenceRgb(img, 0, 0));
  EXPECT_EQ(px[350 * 400 + 200], 0u);

  ASSERT_EQ(p->SetVideoAutoScale(false), 0);
  EXPECT_EQ(p->RefreshWindow(), 0);
  EXPECT_EQ(renderer->OutputArea(), (video::Area{0, 0, 400, 400}));
  px = window.Pixels();
  // The same pixel was black in the upper strip before auto-scale was turned off.
  EXPECT_EQ(px[10 * 400 + 200], present::ReferenceRgb(img, 0, 0)) << "the stretched picture covers the range";

  ASSERT_EQ(p->EnableTextOverlap(true, false), 0);
  EXPECT_TRUE(converter->ShowText());
  EXPECT_FALSE(converter->ShowTime());
  // Longer than the overlay keeps: of the 80 characters the first 63 remain.
  const std::string longText(80, 'x');
  ASSERT_EQ(p->SetOverlapTextContent(longText.c_str()), 0);
  EXPECT_EQ(converter->Overlay().OverlayText(), std::string(63, 'x'));
  // Empty text must replace the earlier content and not be ignored.
  ASSERT_EQ(p->SetOverlapTextContent(""), 0);
  EXPECT_EQ(converter->Overlay().OverlayText(), "");
}

}  // namespace
