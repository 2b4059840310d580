/*
 * Exercises the DirectDraw calls of platform/ddraw.h: format lists, caps, surface creation,
 * locking, loss and restore, blits and the overlay. The fixture sets up a top level with a child
 * window, and the DirectDrawRig made in each of its tests supplies the DirectDraw object, the
 * primary surface and the YUV surfaces. Picture tests write four coloured quadrants into a
 * surface, blit it to a rectangle in screen coordinates and read the result back in the top
 * level's own coordinates, which differ by (100, 50). Driver settings live outside the fixture, so
 * it resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ddraw.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "testsupport/ddraw_rig.h"
#include "testsupport/scoped_env.h"
#include "testsupport/window_pictures.h"

namespace {

using testsupport::DirectDrawRig;
using testsupport::HeadlessWindows;
using testsupport::NearColour;
using testsupport::ReadWindow;
using testsupport::ScopedEnv;

constexpr DWORD kYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD kIYUV = MAKEFOURCC('I', 'Y', 'U', 'V');
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr uint32_t kBackground = 0x404040;

// Order matters: top-left, top-right, bottom-left, bottom-right, the same order as the centres in
// ExpectQuadrants.
const testsupport::YuvColour* kQuadrants[4] = {&testsupport::kYuvRed, &testsupport::kYuvGreen,
                                               &testsupport::kYuvBlue, &testsupport::kYuvYellow};

// A top level at (100, 50) on the screen with a child at (10, 20), 80 x 60.
class DirectDrawDriver : public ::testing::Test {
 protected:
  // The driver is reset before any window exists, so a test starts from the environment's settings
  // and not from a list or overlay switch set earlier.
  void SetUp() override {
    plat::ddraw::ResetDriver();
    top_ = plat::win::CreateTopLevel("ddraw", 200, 150);
    plat::win::MoveWindow(top_, 100, 50, 200, 150);
    child_ = plat::win::CreateChild(top_, 10, 20, 80, 60);
    testsupport::PaintWindow(top_, kBackground);
  }
  // Undoes SetFourCCCodes and SetOverlaySupport for whatever test runs next. It runs while
  // windows_ still lives, since the fixture's members are destroyed after TearDown.
  void TearDown() override { plat::ddraw::ResetDriver(); }

  // A surface of the quadrant picture.
  IDirectDrawSurface* Picture(DirectDrawRig& rig, int width, int height, DWORD fourcc) {
    // The rig keeps track of the surface. A test that releases it by hand has to call rig.Forget
    // first.
    IDirectDrawSurface* s = rig.MakeYuv(width, height, fourcc);
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    // After a failure the caller gets the null pointer.
    EXPECT_NE(s, nullptr);
    if (s) {
      EXPECT_EQ(testsupport::WriteI420(s, testsupport::QuadrantPicture(width, height, kQuadrants)), DD_OK);
    }
    return s;
  }

  // The child's rectangle in screen coordinates, as Blt on the primary wants it: {110, 70, 190,
  // 130} with no inset.
  RECT ChildOnScreen(int inset = 0) {
    POINT p{0, 0};
    ClientToScreen(child_, &p);
    return RECT{p.x + inset, p.y + inset, p.x + 80 - inset, p.y + 60 - inset};
  }

  // The four quadrant colours over a rectangle of the top level.
  void ExpectQuadrants(const testsupport::WindowPixels& shot, const RECT& r) {
    // Samples one pixel at the middle of each quadrant, away from the edges where stretching may
    // mix colours. For {10, 20, 90, 80} the points are (30, 35), (70, 35), (30, 65) and (70, 65).
    // The tolerance of 4 per comparison is there because a trip through 8-bit YUV need not return
    // the exact RGB.
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const POINT centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int q = 0; q < 4; ++q) {
      const uint32_t got = shot.At(r.left + centres[q].x, r.top + centres[q].y);
      EXPECT_TRUE(NearColour(got, kQuadrants[q]->rgb, 4))
          << kQuadrants[q]->name << " quadrant shows " << testsupport::HexColour(got);
    }
  }

  HeadlessWindows windows_;
  HWND top_ = nullptr;
  HWND child_ = nullptr;
};

// GetFourCCCodes is asked three ways: for the count alone, with too little room, and with an empty
// list.
TEST_F(DirectDrawDriver, FourCCListFollowsTheSetting) {
  DirectDrawRig rig(top_);
  ASSERT_TRUE(rig.Ok());
  plat::ddraw::SetFourCCCodes({kI420, kYUY2, kIYUV});
  DWORD count = 0;
  ASSERT_EQ(rig.dd()->GetFourCCCodes(&count, nullptr), DD_OK);
  EXPECT_EQ(count, 3u);
  // count goes in as the room in the array and comes out as the length of the list, so with room
  // for two, the third code is dropped but still counted.
  DWORD codes[2] = {};
  count = 2;
  ASSERT_EQ(IDirectDraw_GetFourCCCodes(rig.dd(), &count, codes), DD_OK);
  EXPECT_EQ(count, 3u) << "the whole count even when the room is smaller";
  EXPECT_EQ(codes[0], kI420);
  EXPECT_EQ(codes[1], kYUY2);

  plat::ddraw::SetFourCCCodes({});
  count = 64;
  ASSERT_EQ(rig.dd()->GetFourCCCodes(&count, codes), DD_OK);
  EXPECT_EQ(count, 0u);
}

// A null entry stands for an unset variable, which gives the default list and an overlay.
TEST_F(DirectDrawDriver, EnvironmentSetsTheDriver) {
  struct Case {
    const char* fourcc;
    const char* overlay;
    std::vector<DWORD> codes;
    bool hasOverlay;
  } cases[] = {
      {nullptr, nullptr, {kYV12, kI420, kIYUV}, true},
      {"I420,YV12", "0", {kI420, kYV12}, false},
      {"IYUV", "1", {kIYUV}, true},
      {"", nullptr, {}, true},
      {"YV1,I420", nullptr, {kYV12, kI420, kIYUV}, true},  // a bad list leaves the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc ? c.fourcc : "(unset)");
    // Both variables are in place before ResetDriver, so the driver starts over under them. The
    // rig comes last, so that its caps reflect the new settings.
    ScopedEnv fourcc("QOR_DDRAW_FOURCC", c.fourcc);
    ScopedEnv overlay("QOR_DDRAW_OVERLAY", c.overlay);
    plat::ddraw::ResetDriver();
    EXPECT_EQ(plat::ddraw::FourCCCodes(), c.codes);
    DirectDrawRig rig(top_);
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(rig.dd()->GetCaps(&caps, nullptr), DD_OK);
    EXPECT_EQ((caps.dwCaps & DDCAPS_OVERLAY) != 0, c.hasOverlay);
    EXPECT_EQ(caps.dwNumFourCCCodes, c.codes.size());
  }
}

// Creation is refused with one error for the format and another for the size, so a caller can tell
// a wrong FourCC from wrong dimensions.
TEST_F(DirectDrawDriver, SurfacesComeOnlyInListedPlanarFormats) {
  plat::ddraw::SetFourCCCodes({kI420, kYUY2});
  DirectDrawRig rig(top_);
  HRESULT hr = DD_OK;
  EXPECT_NE(rig.MakeYuv(64, 48, kI420, &hr), nullptr);
  EXPECT_EQ(rig.MakeYuv(64, 48, kYV12, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_INVALIDPIXELFORMAT) << "not listed";
  EXPECT_EQ(rig.MakeYuv(64, 48, kYUY2, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_INVALIDPIXELFORMAT) << "listed, but not planar 4:2:0";
  // 4:2:0 chroma has half the luma width, and 63 would need 31.5 samples per row.
  EXPECT_EQ(rig.MakeYuv(63, 48, kI420, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_INVALIDPARAMS);
  EXPECT_EQ(rig.MakeYuv(0, 48, kI420, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_INVALIDPARAMS);

  // The rig's object already has a primary surface, so a second object is needed to see what
  // happens before SetCooperativeLevel.
  IDirectDraw* fresh = nullptr;
  ASSERT_EQ(DirectDrawCreate(nullptr, &fresh, nullptr), DD_OK);
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface* primary = nullptr;
  EXPECT_EQ(fresh->CreateSurface(&desc, &primary, nullptr), DDERR_NOCOOPERATIVELEVELSET);
  // A count of 0 shows that the refused CreateSurface left no reference behind.
  EXPECT_EQ(fresh->Release(), 0u);
}

// The pitch is the width rounded up to the next multiple of 32: 100 becomes 128 and 720 becomes
// 736, while 352 is 11 x 32 and stays. Code that fills a surface must therefore step rows by
// lPitch and not by the width.
TEST_F(DirectDrawDriver, PitchIsAMultipleOf32) {
  DirectDrawRig rig(top_);
  const struct {
    int width;
    LONG pitch;
  } cases[] = {{2, 32}, {100, 128}, {352, 352}, {720, 736}, {1920, 1920}};
  for (const auto& c : cases) {
    IDirectDrawSurface* s = rig.MakeYuv(c.width, 16, kYV12);
    ASSERT_NE(s, nullptr);
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    ASSERT_EQ(s->GetSurfaceDesc(&desc), DD_OK);
    EXPECT_TRUE(desc.dwFlags & DDSD_PITCH);
    EXPECT_EQ(desc.lPitch, c.pitch) << c.width;
    EXPECT_EQ(desc.dwWidth, static_cast<DWORD>(c.width));
    EXPECT_EQ(desc.ddpfPixelFormat.dwFourCC, kYV12);
  }
}

TEST_F(DirectDrawDriver, LocksAreExclusiveAndALockedSourceCannotBeBlitted) {
  DirectDrawRig rig(top_);
  IDirectDrawSurface* s = rig.MakeYuv(16, 16, kI420);
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(s->Lock(nullptr, &desc, 0, nullptr), DD_OK);
  EXPECT_NE(desc.lpSurface, nullptr);
  DDSURFACEDESC again{};
  again.dwSize = sizeof again;
  EXPECT_EQ(s->Lock(nullptr, &again, 0, nullptr), DDERR_SURFACEBUSY);
  RECT r = ChildOnScreen();
  // DDBLT_WAIT does not wait for a lock to end: the blit fails at once while the source is locked.
  EXPECT_EQ(rig.primary()->Blt(&r, s, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(s->Unlock(desc.lpSurface), DD_OK);
  // The first Unlock ended the lock, so a second one has nothing to end and says so.
  EXPECT_EQ(s->Unlock(desc.lpSurface), DDERR_NOTLOCKED);
  DDSURFACEDESC unsized{};
  EXPECT_EQ(s->Lock(nullptr, &unsized, 0, nullptr), DDERR_INVALIDPARAMS) << "dwSize must be set";
}

TEST_F(DirectDrawDriver, ABusyBlitterAnswersTheNextLocks) {
  DirectDrawRig rig(top_);
  IDirectDrawSurface* s = rig.MakeYuv(16, 16, kI420);
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  // The count is shared by all surfaces: s uses up the first answer, the primary the second, and
  // the third lock succeeds.
  plat::ddraw::AnswerStillDrawing(2);
  EXPECT_EQ(s->Lock(nullptr, &desc, 0, nullptr), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(rig.primary()->Lock(nullptr, &desc, 0, nullptr), DDERR_WASSTILLDRAWING);
  ASSERT_EQ(s->Lock(nullptr, &desc, 0, nullptr), DD_OK);
  s->Unlock(nullptr);
  // One waiting lock uses up all five answers, which is why the plain lock after it succeeds at
  // once.
  plat::ddraw::AnswerStillDrawing(5);
  EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK) << "waiting outlasts the blitter";
  s->Unlock(nullptr);
  EXPECT_EQ(s->Lock(nullptr, &desc, 0, nullptr), DD_OK);
  s->Unlock(nullptr);
}

TEST_F(DirectDrawDriver, AModeChangeLosesEverySurfaceUntilRestored) {
  DirectDrawRig rig(top_);
  IDirectDrawSurface* s = Picture(rig, 16, 16, kI420);
  // Marks the surfaces that exist at this moment, the primary among them. One made afterwards is
  // not affected.
  plat::ddraw::LoseAllSurfaces();
  IDirectDrawSurface* after = rig.MakeYuv(16, 16, kI420);
  EXPECT_EQ(after->IsLost(), DD_OK) << "made after the change";

  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  HDC dc = nullptr;
  RECT r = ChildOnScreen();
  EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(s->Lock(nullptr, &desc, 0, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(rig.primary()->GetDC(&dc), DDERR_SURFACELOST);
  // The source is healthy here, so the error can only come from the primary. Once that is
  // restored, the next blit fails on s alone.
  EXPECT_EQ(rig.primary()->Blt(&r, after, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST) << "lost target";
  ASSERT_EQ(rig.primary()->Restore(), DD_OK);
  EXPECT_EQ(rig.primary()->Blt(&r, s, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST) << "lost source";
  // Each surface is restored on its own. Only the return codes are checked from here on, since
  // Restore brings back a surface's memory and not its picture.
  ASSERT_EQ(s->Restore(), DD_OK);
  EXPECT_EQ(rig.primary()->Blt(&r, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_EQ(rig.primary()->GetDC(&dc), DD_OK);
  EXPECT_EQ(rig.primary()->ReleaseDC(dc), DD_OK);
}

TEST_F(DirectDrawDriver, BltShowsThePictureInsideTheClipperWindow) {
  DirectDrawRig rig(top_);
  IDirectDrawSurface* s = Picture(rig, 40, 30, kYV12);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(rig.dd()->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(clipper->SetHWnd(0, child_), DD_OK);
  ASSERT_EQ(rig.primary()->SetClipper(clipper), DD_OK);
  // Release returns the references left, so the 1 is the primary's own and the clipper outlives
  // this pointer.
  EXPECT_EQ(clipper->Release(), 1u) << "the surface holds it";

  // Twice the child's size, from its top-left corner: only the top-left quadrant falls inside.
  RECT big = ChildOnScreen();
  // The target becomes 160 x 120, so each quadrant is 80 x 60 and the red one covers the child
  // exactly.
  big.right += 80;
  big.bottom += 60;
  ASSERT_EQ(rig.primary()->Blt(&big, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  auto shot = ReadWindow(top_);
  EXPECT_TRUE(NearColour(shot.At(10 + 40, 20 + 30), testsupport::kYuvRed.rgb, 4));
  // x 90 is the first column past the child and y 80 the first row below it, so a clip that is one
  // pixel too wide shows up.
  EXPECT_EQ(shot.At(10 + 80, 20 + 30), kBackground) << "right of the child";
  EXPECT_EQ(shot.At(10 + 40, 20 + 60), kBackground) << "below the child";

  // Exactly over the child: all four quadrants, stretched 2x.
  RECT exact = ChildOnScreen();
  ASSERT_EQ(rig.primary()->Blt(&exact, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  shot = ReadWindow(top_);
  ExpectQuadrants(shot, RECT{10, 20, 90, 80});
  EXPECT_EQ(shot.At(9, 20), kBackground);
}

TEST_F(DirectDrawDriver, EachWindowCountsThePicturesAPresentShowedInIt) {
  // Sits beside the first child, which ends at x 90, so the two do not overlap.
  HWND other = plat::win::CreateChild(top_, 100, 20, 80, 60);
  DirectDrawRig rig(top_);
  IDirectDrawSurface* s = Picture(rig, 16, 16, kI420);
  IDirectDrawSurface* t = Picture(rig, 16, 16, kI420);
  POINT p{0, 0};
  ClientToScreen(other, &p);
  RECT there{p.x, p.y, p.x + 80, p.y + 60};
  RECT here = ChildOnScreen();
  // Pumping events is what presents; a Blt alone moves no counter.
  auto present = [] { plat::win::PumpEvents(0, nullptr); };
  auto counts = [&] {
    // Order: the first child, the second child, the top level. The top level also counts the
    // pictures shown in its children.
    return std::vector<uint64_t>{plat::win::PicturesPresented(child_), plat::win::PicturesPresented(other),
                                 plat::win::PicturesPresented(top_)};
  };

  ASSERT_EQ(rig.primary()->Blt(&here, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(counts(), (std::vector<uint64_t>{0, 0, 0})) << "nothing presented yet";
  present();
  EXPECT_EQ(counts(), (std::vector<uint64_t>{1, 0, 1}));
  present();
  EXPECT_EQ(counts(), (std::vector<uint64_t>{1, 0, 1})) << "the same picture again is not another";

  // Two pictures before a present: the screen only ever showed the second.
  ASSERT_EQ(rig.primary()->Blt(&here, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_EQ(rig.primary()->Blt(&here, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // A second surface is needed here, because another blit of s would move its picture instead of
  // adding one.
  ASSERT_EQ(rig.primary()->Blt(&there, t, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  present();
  // The child goes from 1 to 2 for its two blits, the other gets its first, and the top level adds
  // both: 1 + 2 = 3.
  EXPECT_EQ(counts(), (std::vector<uint64_t>{2, 1, 3}));
  // Three pumps ran, but the second had nothing new to show.
  EXPECT_EQ(plat::win::PresentCount(top_), 2u) << "a pump with nothing new presents nothing";
  EXPECT_EQ(plat::win::PresentCount(child_), 0u) << "only top levels are presented";
}

// A surface has one place on the primary at a time. The halves of the child are {10, 20, 50, 80}
// and {50, 20, 90, 80} in the top level's coordinates.
TEST_F(DirectDrawDriver, ALaterBltReplacesThePictureAndReleaseRemovesIt) {
  DirectDrawRig rig(top_);
  IDirectDrawSurface* a = Picture(rig, 16, 16, kI420);
  IDirectDrawSurface* b = Picture(rig, 16, 16, kIYUV);
  RECT left = ChildOnScreen();
  left.right = left.left + 40;
  RECT right = ChildOnScreen();
  right.left += 40;
  ASSERT_EQ(rig.primary()->Blt(&left, a, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_EQ(rig.primary()->Blt(&right, a, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  auto shot = ReadWindow(top_);
  EXPECT_EQ(shot.At(10 + 10, 20 + 10), kBackground) << "a's earlier place is free again";
  ExpectQuadrants(shot, RECT{50, 20, 90, 80});

  ASSERT_EQ(rig.primary()->Blt(&left, b, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // Forget comes first, so the rig no longer counts on the surface and the Release here is the
  // last one.
  rig.Forget(a);
  EXPECT_EQ(a->Release(), 0u);
  shot = ReadWindow(top_);
  EXPECT_EQ(shot.At(10 + 60, 20 + 10), kBackground) << "a released";
  ExpectQuadrants(shot, RECT{10, 20, 50, 80});
}

TEST_F(DirectDrawDriver, TheOverlayShowsOnlyWhileShown) {
  DirectDrawRig rig(top_);
  HRESULT hr = DD_OK;
  // The last argument asks for an overlay surface. Odd sizes pass here, although a plain surface
  // 63 wide is refused.
  IDirectDrawSurface* overlay = rig.MakeYuv(201, 151, kI420, &hr, true);  // client size + 1 is allowed
  ASSERT_NE(overlay, nullptr) << std::hex << hr;
  EXPECT_EQ(rig.MakeYuv(64, 64, kI420, &hr, true), nullptr);
  EXPECT_EQ(hr, DDERR_OUTOFCAPS) << "one overlay";
  IDirectDrawSurface* s = Picture(rig, 16, 16, kI420);

  RECT inOverlay{10, 20, 90, 80};  // the child, in the top level's client coordinates
  ASSERT_EQ(overlay->Blt(&inOverlay, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // (30, 40) lies in the top-left quadrant, so it would be red if the overlay were showing.
  EXPECT_EQ(ReadWindow(top_).At(30, 40), kBackground) << "not shown yet";
  DDSCAPS caps{};
  overlay->GetCaps(&caps);
  EXPECT_FALSE(caps.dwCaps & DDSCAPS_VISIBLE);

  // The top level's whole area in screen coordinates, while inOverlay counts from the overlay's
  // own corner.
  RECT client{100, 50, 300, 200};
  ASSERT_EQ(overlay->UpdateOverlay(nullptr, rig.primary(), &client, DDOVER_SHOW | DDOVER_KEYDEST, nullptr), DD_OK);
  overlay->GetCaps(&caps);
  EXPECT_TRUE(caps.dwCaps & DDSCAPS_VISIBLE);
  // The 201-wide plane over 200 pixels: quadrant centres still land in their quadrants.
  ExpectQuadrants(ReadWindow(top_), RECT{10, 20, 90, 80});

  ASSERT_EQ(overlay->UpdateOverlay(nullptr, rig.primary(), nullptr, DDOVER_HIDE, nullptr), DD_OK);
  EXPECT_EQ(ReadWindow(top_).At(30, 40), kBackground);
  // s is a plain surface and cannot be shown as an overlay, whatever the flags.
  EXPECT_EQ(s->UpdateOverlay(nullptr, rig.primary(), &client, DDOVER_SHOW, nullptr), DDERR_NOTAOVERLAYSURFACE);

  plat::ddraw::SetOverlaySupport(false);
  // The old overlay goes first. With it alive, a refusal could also mean that the one overlay is
  // taken, which is DDERR_OUTOFCAPS.
  rig.Forget(overlay);
  overlay->Release();
  EXPECT_EQ(rig.MakeYuv(64, 64, kI420, &hr, true), nullptr);
  EXPECT_EQ(hr, DDERR_NOOVERLAYHW);
}

TEST_F(DirectDrawDriver, TheOverlayGoesOverThePrimarysClipperWindow) {
  // A newer top level at the same place on the screen: without the clipper it would be chosen.
  HWND newer = plat::win::CreateTopLevel("newer", 200, 150);
  // Both top levels cover the same screen rectangle, so the position alone cannot say which one
  // the overlay belongs to.
  plat::win::MoveWindow(newer, 100, 50, 200, 150);
  testsupport::PaintWindow(newer, kBackground);
  DirectDrawRig rig(top_);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(rig.dd()->CreateClipper(0, &clipper, nullptr), DD_OK);
  // Names the older window, which must win over the newer one.
  clipper->SetHWnd(0, top_);
  rig.primary()->SetClipper(clipper);
  clipper->Release();
  IDirectDrawSurface* overlay = rig.MakeYuv(200, 150, kI420, nullptr, true);
  ASSERT_NE(overlay, nullptr);
  RECT inOverlay{10, 20, 90, 80};
  ASSERT_EQ(overlay->Blt(&inOverlay, Picture(rig, 16, 16, kI420), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  RECT client{100, 50, 300, 200};
  ASSERT_EQ(overlay->UpdateOverlay(nullptr, rig.primary(), &client, DDOVER_SHOW, nullptr), DD_OK);
  ExpectQuadrants(ReadWindow(top_), RECT{10, 20, 90, 80});
  EXPECT_EQ(ReadWindow(newer).At(30, 40), kBackground);
}

// The primary's context has its origin at the screen's corner, so the child is filled at (110, 70)
// and shows up at (10, 20) in the top level.
TEST_F(DirectDrawDriver, ThePrimaryContextPaintsAtScreenCoordinates) {
  DirectDrawRig rig(top_);
  HDC dc = nullptr;
  ASSERT_EQ(rig.primary()->GetDC(&dc), DD_OK);
  const RECT child = ChildOnScreen();
  // A COLORREF keeps red in the low byte and the framebuffer keeps blue there, so this colour
  // reads back as 0x000010.
  HBRUSH key = CreateSolidBrush(RGB(0, 0, 16));
  FillRect(dc, &child, key);
  // The top level starts at (100, 50), so this pixel lies outside it and is read back through Lock
  // below.
  SetPixel(dc, 0, 0, RGB(0, 0, 16));
  ASSERT_EQ(rig.primary()->ReleaseDC(dc), DD_OK);
  DeleteObject(key);

  const auto shot = ReadWindow(top_);
  EXPECT_EQ(shot.At(10, 20), 0x000010u);
  // FillRect leaves out the right and bottom edges: 89 and 79 are the last column and row painted.
  EXPECT_EQ(shot.At(89, 79), 0x000010u);
  EXPECT_EQ(shot.At(90, 79), kBackground);
  EXPECT_EQ(shot.At(9, 20), kBackground);

  // The screen's top-left pixel as the primary surface stores it.
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(rig.primary()->Lock(nullptr, &desc, 0, nullptr), DD_OK);
  EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, 32u);
  EXPECT_EQ(*static_cast<uint32_t*>(desc.lpSurface), 0x000010u);
  rig.primary()->Unlock(desc.lpSurface);
}

// Needs no fixture, as the parser only turns text into codes. Spaces around a name and empty items
// between commas are skipped, but a name of three or five characters makes the whole list fail.
TEST(FourCCList, Parsing) {
  const struct {
    const char* text;
    bool ok;
    std::vector<DWORD> codes;
  } cases[] = {
      {"I420,YV12", true, {kI420, kYV12}},
      {" YV12 , IYUV ", true, {kYV12, kIYUV}},
      {"", true, {}},
      {"YV12,,I420", true, {kYV12, kI420}},
      {"YV1", false, {}},
      {"YV123", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<DWORD> codes;
    EXPECT_EQ(plat::ddraw::ParseFourCCList(c.text, &codes), c.ok) << c.text;
    // After a failure the contents of codes are left unchecked, so callers should not count on
    // them.
    if (c.ok) {
      EXPECT_EQ(codes, c.codes) << c.text;
    }
  }
}

}  // namespace
