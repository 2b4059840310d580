// The SDL backend under SDL's dummy video driver: what the renderer presents (video layers
// converted by SDL from IYUV textures) and the events it turns into UiEvents.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/ddraw.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "testsupport/ddraw_rig.h"
#include "testsupport/scoped_env.h"
#include "testsupport/window_pictures.h"

namespace {

using plat::win::UiEvent;
using testsupport::NearColour;

// Compared exactly in the checks below, while video colours get a tolerance because they pass
// through a YUV conversion.
constexpr uint32_t kBackground = 0x2050A0;

// Starts the SDL backend with one 160x120 top level for each test and shuts it down afterwards.
// Tests inject raw SDL events through sdl_ and read the results through top_, the same window seen
// from the other side.
class SdlWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::win::Init(plat::win::Backend::kSdl)) << SDL_GetError();
    top_ = plat::win::CreateTopLevel("sdl", 160, 120);
    ASSERT_NE(top_, nullptr);
    Pump();
    // The process's only SDL window is the top level's.
    for (Uint32 id = 1; id < 64 && !sdl_; ++id) sdl_ = SDL_GetWindowFromID(id);
    ASSERT_NE(sdl_, nullptr);
  }
  void TearDown() override { plat::win::Shutdown(); }

  // Runs one pump and returns what it delivered. The pump's own result, false once the window
  // system has quit, is passed on only when the caller gives a pointer.
  std::vector<UiEvent> Pump(bool* running = nullptr) {
    std::vector<UiEvent> events;
    const bool more = plat::win::PumpEvents(10, [&](const UiEvent& e) { events.push_back(e); });
    if (running) *running = more;
    return events;
  }
  // SDL_PushEvent returns 1 only when the event was queued; 0 means a filter dropped it, which
  // also has to fail here.
  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

  // Being a member, it sets the variable before SetUp calls Init and restores it only after
  // TearDown has shut SDL down.
  testsupport::ScopedEnv driver_{"SDL_VIDEODRIVER", "dummy"};
  HWND top_ = nullptr;
  SDL_Window* sdl_ = nullptr;
};

TEST_F(SdlWindows, PresentsTheFramebufferWithVideoLayersOnTop) {
  testsupport::PaintWindow(top_, kBackground);
  testsupport::DirectDrawRig rig(top_);
  ASSERT_TRUE(rig.Ok());
  IDirectDrawSurface* video = rig.MakeYuv(32, 32, MAKEFOURCC('Y', 'V', '1', '2'));
  const testsupport::YuvColour* quadrants[4] = {&testsupport::kYuvRed, &testsupport::kYuvGreen,
                                                &testsupport::kYuvBlue, &testsupport::kYuvYellow};
  ASSERT_EQ(testsupport::WriteI420(video, testsupport::QuadrantPicture(32, 32, quadrants)), DD_OK);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(rig.dd()->CreateClipper(0, &clipper, nullptr), DD_OK);
  clipper->SetHWnd(0, top_);
  rig.primary()->SetClipper(clipper);
  // Drops the test's own reference; from here on the clipper lives by the primary surface's hold
  // on it, which the Blt below depends on.
  clipper->Release();
  // The primary surface is addressed in screen coordinates, so the client point is converted
  // first. In client terms the video covers 20,10 to 120,90, stretched from 32x32 to 100x80.
  POINT origin{20, 10};
  ClientToScreen(top_, &origin);
  RECT dest{origin.x, origin.y, origin.x + 100, origin.y + 80};
  ASSERT_EQ(rig.primary()->Blt(&dest, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // The blit alone shows nothing yet; the pump on this thread presents the frame that is read back
  // next.
  Pump();

  std::vector<uint32_t> shown(160 * 120);
  ASSERT_TRUE(plat::win::ReadPresentedPixels(top_, shown.data(), 160, 120)) << SDL_GetError();
  auto at = [&](int x, int y) { return shown[static_cast<size_t>(y) * 160 + x]; };
  EXPECT_EQ(at(5, 5), kBackground);
  EXPECT_EQ(at(150, 110), kBackground);
  // Each quadrant is 50x40 on screen, so the first centre is 20 + 25 = 45 across and 10 + 20 = 30
  // down. Centres stay clear of the blending that scaling causes at the seams.
  const POINT centres[4] = {{45, 30}, {95, 30}, {45, 70}, {95, 70}};
  for (int q = 0; q < 4; ++q) {
    const uint32_t got = at(centres[q].x, centres[q].y);
    EXPECT_TRUE(NearColour(got, quadrants[q]->rgb, 8)) << quadrants[q]->name << ": " << testsupport::HexColour(got);
  }
  // Column 19 is the last one left of the video and 120 the first one right of it, so an edge off
  // by one pixel shows up here.
  EXPECT_EQ(at(19, 50), kBackground);
  EXPECT_EQ(at(120, 50), kBackground);
}

TEST_F(SdlWindows, KeysAndClicksBecomeUiEvents) {
  const Uint32 id = SDL_GetWindowID(sdl_);
  const struct {
    SDL_Keycode sym;
    int key;
  } keys[] = {{SDLK_LEFT, plat::win::kKeyLeft}, {SDLK_RIGHT, plat::win::kKeyRight}, {SDLK_UP, plat::win::kKeyUp},
              {SDLK_DOWN, plat::win::kKeyDown}, {SDLK_RETURN, plat::win::kKeyEnter},
              {SDLK_ESCAPE, plat::win::kKeyEscape}, {SDLK_f, 'f'}, {SDLK_q, 'q'}};
  for (const auto& k : keys) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = id;
    e.key.keysym.sym = k.sym;
    Push(e);
  }
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.windowID = id;
  click.button.button = SDL_BUTTON_LEFT;
  // The click count is what tells the two events apart: 1 becomes kMouseDown, and the same event
  // pushed again with 2 becomes kDoubleClick.
  click.button.clicks = 1;
  click.button.x = 12;
  click.button.y = 34;
  Push(click);
  click.button.clicks = 2;
  Push(click);

  std::vector<UiEvent> events;
  // Eight keys and two clicks make ten events. They may arrive over several pumps, and the limit
  // of 20 turns a lost event into a failed count instead of an endless loop.
  for (int i = 0; i < 20 && events.size() < 10; ++i) {
    for (const UiEvent& e : Pump()) {
      // Other kinds of event may arrive in between and would upset the positions checked below.
      if (e.type == UiEvent::kKey || e.type == UiEvent::kMouseDown || e.type == UiEvent::kDoubleClick) {
        events.push_back(e);
      }
    }
  }
  ASSERT_EQ(events.size(), 10u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(events[i].type, UiEvent::kKey);
    EXPECT_EQ(events[i].key, keys[i].key) << i;
    EXPECT_EQ(events[i].window, top_);
  }
  EXPECT_EQ(events[8].type, UiEvent::kMouseDown);
  EXPECT_EQ(events[9].type, UiEvent::kDoubleClick);
  EXPECT_EQ(events[9].x, 12);
  EXPECT_EQ(events[9].y, 34);
}

// Push-to-talk needs the press, the held key's repeats told apart, and the release.
TEST_F(SdlWindows, AHeldKeyRepeatsAndItsReleaseIsAnEvent) {
  const Uint32 id = SDL_GetWindowID(sdl_);
  const struct {
    Uint32 type;
    Uint8 repeat;
  } steps[] = {{SDL_KEYDOWN, 0}, {SDL_KEYDOWN, 1}, {SDL_KEYDOWN, 1}, {SDL_KEYUP, 0}};
  // All four events are queued before the first pump, so the order seen below is the queue's
  // order.
  for (const auto& step : steps) {
    SDL_Event e{};
    e.type = step.type;
    e.key.windowID = id;
    e.key.repeat = step.repeat;
    e.key.keysym.sym = SDLK_t;
    Push(e);
  }
  std::vector<UiEvent> events;
  for (int i = 0; i < 20 && events.size() < 4; ++i) {
    for (const UiEvent& e : Pump()) {
      if (e.type == UiEvent::kKey || e.type == UiEvent::kKeyRelease) events.push_back(e);
    }
  }
  ASSERT_EQ(events.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].key, 't') << i;
    EXPECT_EQ(events[i].window, top_) << i;
    EXPECT_EQ(events[i].type, i < 3 ? UiEvent::kKey : UiEvent::kKeyRelease) << i;
    // Only the second and third events were pushed with repeat set; the first press and the
    // release must not carry it.
    EXPECT_EQ(events[i].repeat, i == 1 || i == 2) << i;
  }
}

TEST_F(SdlWindows, AResizeReachesTheFramebufferAndClosingQuits) {
  // Resizes behind the window layer's back, through SDL itself, so the new size can reach the
  // layer only as an event.
  SDL_SetWindowSize(sdl_, 200, 150);
  bool resized = false;
  for (int i = 0; i < 20 && !resized; ++i) {
    for (const UiEvent& e : Pump()) {
      if (e.type == UiEvent::kResized) {
        resized = true;
        EXPECT_EQ(e.window, top_);
        EXPECT_EQ(e.width, 200);
        EXPECT_EQ(e.height, 150);
      }
    }
  }
  ASSERT_TRUE(resized);
  RECT client;
  ASSERT_TRUE(GetClientRect(top_, &client));
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 150);
  // The pixel store has to follow the new size too, not just the client rectangle.
  EXPECT_EQ(testsupport::ReadWindow(top_).pixels.size(), 200u * 150u);

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(sdl_);
  Push(close);
  bool running = true;
  std::vector<UiEvent> last;
  // Each round replaces the list, so the kQuit checked below must come from the very pump that
  // returned false.
  for (int i = 0; i < 20 && running; ++i) last = Pump(&running);
  EXPECT_FALSE(running);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().type, UiEvent::kQuit);
  EXPECT_EQ(last.back().window, top_);
}

}  // namespace
