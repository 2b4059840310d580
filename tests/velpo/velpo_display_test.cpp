/*
 * Drives CDDrawDisplay against the headless window platform and its DirectDraw driver, then checks
 * the pixels that land in the top-level window and the lines written to velpo.log. The fixture
 * moves into a temporary folder, resets the shared display and driver state and builds three
 * nested windows. A typical test writes ddraw.cfg, registers the video window, shows a four-colour
 * picture and looks at the result. The configuration has to be written before the first
 * registration, which is when it is read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "DisplayState.h"
#include "platform/ddraw.h"
#include "testsupport/files.h"
#include "testsupport/window_pictures.h"
#include "velpo/DDrawDisplay.h"

namespace {

using testsupport::NearColour;
using testsupport::ReadWindow;

constexpr uint32_t kBackground = 0x404040;
constexpr uint32_t kKeyColour = 0x000010;  // RGB(0, 0, 16) as the framebuffer stores it
constexpr DWORD kYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD kIYUV = MAKEFOURCC('I', 'Y', 'U', 'V');

// Top left, top right, bottom left, bottom right. Show draws with this table and ExpectQuadrants
// checks against it, using the same index formula as QuadrantPicture.
const testsupport::YuvColour* kQuadrants[4] = {&testsupport::kYuvRed, &testsupport::kYuvGreen,
                                               &testsupport::kYuvBlue, &testsupport::kYuvYellow};

// Keeps the low 32 bits of the handle and prints them with a 0x prefix, to match how the log
// writes window handles.
std::string Hex(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each expected line appears, in this order, among the log's lines; an expected line ending in
// "*" matches any line that starts with the rest.
void ExpectLinesInOrder(const std::string& log, const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = Lines(log);
  size_t at = 0;
  for (const std::string& want : expected) {
    // The star counts only as the last character; elsewhere it is compared literally.
    const bool prefix = !want.empty() && want.back() == '*';
    const std::string body = prefix ? want.substr(0, want.size() - 1) : want;
    while (at < lines.size() && !(prefix ? lines[at].rfind(body, 0) == 0 : lines[at] == body)) ++at;
    // Running off the end means that the line is missing or stands before one already matched.
    // Other lines may lie between two matches.
    ASSERT_LT(at, lines.size()) << "missing, or out of order: \"" << want << "\"\nlog:\n" << log;
    // A matched line is used up, so listing the same text twice demands two separate log lines.
    ++at;
  }
}

// A top level at (100, 50) on the screen; a panel at (10, 10) in it; the video window at (20, 30)
// in the panel, 200 x 120: the top level's (30, 40)-(230, 160).
class Display : public ::testing::Test {
 protected:
  // The folder change comes first, so that nothing reads or writes the configuration or log in the
  // old folder. Both resets are needed because the display state and the driver outlive a single
  // test. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    ASSERT_NE(getcwd(oldDir_, sizeof oldDir_), nullptr);
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);  // ddraw.cfg and velpo.log live in the current folder
    velpo::ResetDisplayStateForTests();
    plat::ddraw::ResetDriver();
    top_ = plat::win::CreateTopLevel("velpo", 320, 240);
    // Moving the window away from the screen origin makes screen and client coordinates differ, so
    // a missing conversion shifts the picture by (100, 50) and shows up.
    plat::win::MoveWindow(top_, 100, 50, 320, 240);
    panel_ = plat::win::CreateChild(top_, 10, 10, 300, 220);
    video_ = plat::win::CreateChild(panel_, 20, 30, 200, 120);
    testsupport::PaintWindow(top_, kBackground);
  }
  // Runs before the members are destroyed, so the shared state is cleared while the window
  // platform is still up, and the process has left the temporary folder before dir_ goes.
  void TearDown() override {
    velpo::ResetDisplayStateForTests();
    plat::ddraw::ResetDriver();
    ASSERT_EQ(chdir(oldDir_), 0);
  }

  void Config(const std::string& text) { ASSERT_TRUE(testsupport::WriteFile(dir_.File("ddraw.cfg"), text)); }
  std::string Log() { return testsupport::ReadFile(dir_.File("velpo.log")); }
  bool LogExists() { return access(dir_.File("velpo.log").c_str(), F_OK) == 0; }

  // Every pixel of each quadrant of r, away from the quadrant borders.
  void ExpectQuadrants(const RECT& r) {
    const auto shot = ReadWindow(top_);
    const int midX = (r.left + r.right) / 2;
    const int midY = (r.top + r.bottom) / 2;
    // Leaves out the outer edge and a band along the two middle lines, where scaling and half-size
    // chroma may mix colours. For kVideoInTop the vertical middle is 130, so columns 127 to 133
    // are skipped.
    constexpr int kMargin = 4;
    int wrong = 0;
    for (int y = r.top + kMargin; y < r.bottom - kMargin; ++y) {
      for (int x = r.left + kMargin; x < r.right - kMargin; ++x) {
        if (std::abs(x - midX) < kMargin || std::abs(y - midY) < kMargin) continue;
        const testsupport::YuvColour* want = kQuadrants[(y >= midY ? 2 : 0) + (x >= midX ? 1 : 0)];
        // The tolerance of 4 per channel allows for rounding in the YUV to RGB conversion. All
        // mismatches are counted, but just the first five are printed, so a wholly wrong picture
        // does not flood the output.
        if (!NearColour(shot.At(x, y), want->rgb, 4) && wrong++ < 5) {
          ADD_FAILURE() << want->name << " expected at " << x << "," << y << ", got "
                        << testsupport::HexColour(shot.At(x, y));
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // Samples every seventh pixel of the video window's area for the exact background colour. The
  // comparison has no tolerance because PaintWindow put that colour there directly.
  void ExpectNoPicture() {
    const auto shot = ReadWindow(top_);
    for (int y = 40; y < 160; y += 7) {
      for (int x = 30; x < 230; x += 7) ASSERT_EQ(shot.At(x, y), kBackground) << x << "," << y;
    }
  }
  // The picture buffer lives only until this call returns. A null rect stands for the whole
  // window; otherwise rect is in the coordinates of the window itself.
  int Show(HWND window, int width, int height, RECT* rect = nullptr) {
    std::vector<uint8_t> picture = testsupport::QuadrantPicture(width, height, kQuadrants);
    return display_.DDrawDispUpdate(window, rect, picture.data());
  }

  // Must stay the first member: it is built before and destroyed after the display and the folder,
  // so the window platform is up for the whole life of display_.
  testsupport::HeadlessWindows windows_;
  testsupport::TempDir dir_{"velpo"};
  char oldDir_[4096] = {};
  CDDrawDisplay display_;
  HWND top_ = nullptr;
  HWND panel_ = nullptr;
  HWND video_ = nullptr;
};

// The panel's (10, 10) plus the video window's (20, 30) gives the corner (30, 40). Right and
// bottom are exclusive, so the last pixel is (229, 159).
const RECT kVideoInTop{30, 40, 230, 160};

TEST_F(Display, PicturesLandRightSideUpInEveryFormat) {
  const struct {
    DWORD fourcc;
    int width;
    int height;
    int pitch;
  } cases[] = {
      {kYV12, 100, 60, 128},  // chroma swapped, row by row at the pitch
      {kYV12, 64, 32, 64},    // chroma swapped, pitch as wide as the picture
      {kI420, 128, 64, 128},  // one block copy
      {kI420, 100, 60, 128},
      {kIYUV, 100, 60, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::string(reinterpret_cast<const char*>(&c.fourcc), 4));
    // Without this, the second case would keep the format chosen for the first, since set-up is
    // done once and then reused.
    velpo::ResetDisplayStateForTests();
    Config("debug=1\n");
    // Offering a single code leaves the set-up no other format to select.
    plat::ddraw::SetFourCCCodes({c.fourcc});
    ASSERT_EQ(display_.DDrawDispCreate(video_, c.width, c.height), 1);
    ASSERT_EQ(Show(video_, c.width, c.height), 1);
    ExpectQuadrants(kVideoInTop);
    const auto shot = ReadWindow(top_);
    // One probe just outside each of the four sides: the picture must fill the window without
    // spilling over.
    EXPECT_EQ(shot.At(29, 100), kBackground);
    EXPECT_EQ(shot.At(230, 100), kBackground);
    EXPECT_EQ(shot.At(100, 39), kBackground);
    EXPECT_EQ(shot.At(100, 160), kBackground);
    ExpectLinesInOrder(Log(), {"offscreen: lPitch: " + std::to_string(c.pitch)});
    EXPECT_EQ(display_.DDrawDispRelease(video_), 1);
  }
}

TEST_F(Display, ARectangleDrawsIntoPartOfTheWindow) {
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  // Relative to the video window, which starts at (30, 40) in the top level: 40 + 30 = 70, 20 + 40
  // = 60, 160 + 30 = 190 and 100 + 40 = 140.
  RECT part{40, 20, 160, 100};
  ASSERT_EQ(Show(video_, 64, 48, &part), 1);
  ExpectQuadrants(RECT{70, 60, 190, 140});
  const auto shot = ReadWindow(top_);
  EXPECT_EQ(shot.At(69, 100), kBackground);
  EXPECT_EQ(shot.At(190, 100), kBackground);
  EXPECT_EQ(shot.At(100, 59), kBackground);
  EXPECT_EQ(shot.At(100, 140), kBackground);
}

TEST_F(Display, InitWithoutAWindowSetsNothingUp) {
  Config("debug=1\n");
  // A null window counts as success for Init, yet it leaves everything for the first real
  // registration to do.
  EXPECT_EQ(display_.DDrawDispInit(nullptr), 1);
  EXPECT_FALSE(LogExists()) << "the configuration is not even read";
  EXPECT_EQ(Show(video_, 64, 48), 0) << "no window is registered";
  EXPECT_EQ(display_.DDrawDispCreate(nullptr, 64, 48), 0) << "a null window has no top level to set up";

  // The first registration sets up DirectDraw for the video window's top level.
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  ExpectLinesInOrder(Log(), {"boundary HWND: " + Hex(top_), "video HWND: " + Hex(video_)});
}

TEST_F(Display, WithoutAYuvFormatEveryRegistrationFailsAndInitIsTriedAgain) {
  Config("debug=1\n");
  // Both codes are YUV formats, but packed ones that the display does not select.
  plat::ddraw::SetFourCCCodes({MAKEFOURCC('Y', 'U', 'Y', '2'), MAKEFOURCC('U', 'Y', 'V', 'Y')});
  HWND other = plat::win::CreateChild(top_, 0, 0, 20, 20);
  EXPECT_EQ(display_.DDrawDispCreate(video_, 64, 48), 0);
  EXPECT_EQ(display_.DDrawDispCreate(other, 64, 48), 0);
  EXPECT_EQ(Show(video_, 64, 48), 0);
  std::string log = Log();
  EXPECT_EQ(log.find("selected_format"), std::string::npos);
  // The line is expected twice because each of the two failed registrations has to query the
  // driver again.
  ExpectLinesInOrder(log, {"FOURCC: YUY2 UYVY", "FOURCC: YUY2 UYVY"});

  // Once a usable format is on offer, the same display object recovers without a reset.
  plat::ddraw::SetFourCCCodes({kIYUV});
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  ExpectLinesInOrder(Log(), {"FOURCC: IYUV", "selected_format: IYUV"});
  ASSERT_EQ(Show(video_, 64, 48), 1);
  ExpectQuadrants(kVideoInTop);
}

TEST_F(Display, The257thWindowIsRefused) {
  std::vector<HWND> windows;
  // Lays the windows out in rows of 16 so that they do not overlap: window 100 sits at (64, 72),
  // and window 256 starts the seventeenth row at (0, 192), still inside the panel.
  for (int i = 0; i < 257; ++i) windows.push_back(plat::win::CreateChild(panel_, i % 16 * 16, i / 16 * 12, 16, 12));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(display_.DDrawDispCreate(windows[i], 16, 12), 1) << i;
  EXPECT_EQ(display_.DDrawDispCreate(windows[256], 16, 12), 0);
  // A slot freed in the middle is found by the wrapping search.
  ASSERT_EQ(display_.DDrawDispRelease(windows[100]), 1);
  EXPECT_EQ(display_.DDrawDispCreate(windows[256], 16, 12), 1);
  // Window 256 took the freed slot, so the table is full again and window 100 can't come back.
  EXPECT_EQ(display_.DDrawDispCreate(windows[100], 16, 12), 0);
  // Every registered window still finds its own surface.
  for (int i : {0, 99, 101, 255, 256}) EXPECT_EQ(Show(windows[i], 16, 12), 1) << i;
  EXPECT_EQ(Show(windows[100], 16, 12), 0);
}

TEST_F(Display, RegisteringAgainReplacesTheSurface) {
  // 300 rounds exceed the 256 slots, so a registration that took a new slot each time would be
  // refused partway. The width changes between rounds, from 32 to 60, so an old surface can't pass
  // for the new one.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(display_.DDrawDispCreate(video_, 32 + 4 * (i % 8), 24), 1) << i;
  // The width of the last round: 299 % 8 is 3, which gives 44.
  const int width = 32 + 4 * (299 % 8);
  ASSERT_EQ(Show(video_, width, 24), 1);
  ExpectQuadrants(kVideoInTop);
}

TEST_F(Display, HiddenWindowsSucceedWithoutDrawing) {
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  // Hides the window itself, then its parent, then the top level, because a window is visible only
  // when all its ancestors are. Each is shown again before the next is tried, so only one is
  // hidden at a time.
  for (HWND hidden : {video_, panel_, top_}) {
    plat::win::ShowWindow(hidden, false);
    EXPECT_EQ(Show(video_, 64, 48), 1);
    ExpectNoPicture();
    plat::win::ShowWindow(hidden, true);
  }
  // Proves that the earlier calls drew nothing because of the hiding, and not because drawing had
  // stopped working.
  ASSERT_EQ(Show(video_, 64, 48), 1);
  ExpectQuadrants(kVideoInTop);
}

TEST_F(Display, ALostSurfaceIsRestoredAndThePictureShownInTheSameCall) {
  Config("debug=1\n");
  ASSERT_EQ(display_.DDrawDispCreate(video_, 100, 60), 1);
  plat::ddraw::LoseAllSurfaces();  // a display mode change
  ASSERT_EQ(Show(video_, 100, 60), 1);
  ExpectQuadrants(kVideoInTop);
  // The offscreen surface and the primary are lost separately. The lock fails, the offscreen
  // surface is restored and the lock repeated; then the blit fails, the primary is restored and
  // the blit repeated. Restoring just one of them would not bring the picture to the screen.
  ExpectLinesInOrder(Log(), {
                                "DDERR_SURFACELOST,0x887601c2, hr = pV->pSBuffer -> Lock(0, &ddsd, 0x00000000L, 0)",
                                "DD_OK,0, hr = pV->pSBuffer ->Restore()",
                                "DD_OK,0, hr = pV->pSBuffer -> Lock(0, &ddsd, 0x00000000L, 0)",
                                "DD_OK,0, hr = pV->pSBuffer->Unlock(ddsd.lpSurface)",
                                "DDERR_SURFACELOST,0x887601c2, hr = pSPrimary -> Blt(&rc, pV->pSBuffer, 0, 0x01000000l, 0)",
                                "DD_OK,0, hr = pSPrimary ->Restore()",
                                "DD_OK,0, hr = pSPrimary -> Blt(&rc, pV->pSBuffer, 0, 0x01000000l, 0)",
                            });
}

TEST_F(Display, OverlayWantedWithoutHardwareDrawsOnThePrimary) {
  Config("debug=1\noverlay=1\n");
  plat::ddraw::SetOverlaySupport(false);
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  ASSERT_EQ(Show(video_, 64, 48), 1);
  ExpectQuadrants(kVideoInTop);
  const std::string log = Log();
  ExpectLinesInOrder(log, {"DDCAPS_OVERLAY: 0", "disable overlay as no hw support",
                           "DD_OK,0, hr = pSPrimary -> Blt(&rc, pV->pSBuffer, 0, 0x01000000l, 0)"});
  // No call on an overlay surface may be logged, not even a failed attempt to create one.
  EXPECT_EQ(log.find("pSOverlay"), std::string::npos);
  EXPECT_EQ(display_.DDrawDispRefresh(), 1) << "nothing to do without the overlay";
}

TEST_F(Display, TheOverlayShowsAfterARefreshOverTheKeyColour) {
  Config("debug=1\noverlay=1\n");
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  ASSERT_EQ(Show(video_, 64, 48), 1);
  ExpectNoPicture();  // on the overlay, which is not shown yet
  // The update only blits into the overlay. The refresh paints the key colour on the primary and
  // then turns the overlay on, and both are needed before the picture can be seen.
  ASSERT_EQ(display_.DDrawDispRefresh(), 1);
  ExpectQuadrants(kVideoInTop);

  ASSERT_EQ(display_.DDrawDispRelease(video_), 1);
  // With no window registered any more, this refresh must not bring the overlay back.
  ASSERT_EQ(display_.DDrawDispRefresh(), 1);
  // The overlay is hidden again; the video window keeps the key colour the refresh painted.
  const auto shot = ReadWindow(top_);
  // The first and last pixels of the video window hold the key colour, while their neighbours
  // outside it stay background, so the key was painted over exactly that area.
  EXPECT_EQ(shot.At(30, 40), kKeyColour);
  EXPECT_EQ(shot.At(229, 159), kKeyColour);
  EXPECT_EQ(shot.At(29, 40), kBackground);
  EXPECT_EQ(shot.At(230, 159), kBackground);
  ExpectLinesInOrder(Log(), {
                                "DD_OK,0, hr = pDD->CreateSurface(&ddsd, &pSOverlay, NULL)",
                                "overlay: dwCaps: *",
                                "overlay: DDSCAPS_VIDEOMEMORY: 0x4000",
                                "overlay: DDSCAPS_VISIBLE: 0",
                                "DD_OK,0, hr = pSOverlay -> Blt(&rc, pV->pSBuffer, 0, 0x01000000l, 0)",
                                "DD_OK,0, hr = pSPrimary -> GetDC(&primaryDC)",
                                "DD_OK,0, hr = pSPrimary->ReleaseDC(primaryDC)",
                                "DD_OK,0, hr = pSOverlay -> UpdateOverlay(0, pSPrimary, &rc, updateFlags, 0)",
                                "DD_OK,0, hr = pV->pSBuffer->Release()",
                                "DD_OK,0, hr = pSOverlay->UpdateOverlay(0, pSPrimary, 0, 0x00000200l, 0)",
                            });
}

TEST_F(Display, UnknownAndReleasedWindows) {
  // Releasing a window that was never registered returns 0, as does the second release at the end.
  EXPECT_EQ(display_.DDrawDispRelease(video_), 0);
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  ASSERT_EQ(Show(video_, 64, 48), 1);
  EXPECT_EQ(display_.DDrawDispRelease(video_), 1);
  ExpectNoPicture();  // the released surface's picture goes with it
  EXPECT_EQ(Show(video_, 64, 48), 0);
  EXPECT_EQ(display_.DDrawDispRelease(video_), 0);
}

TEST_F(Display, TheLogHasTheCallsInOrder) {
  Config("debug=1\n");
  ASSERT_EQ(display_.DDrawDispCreate(video_, 100, 60), 1);
  ASSERT_EQ(Show(video_, 100, 60), 1);
  ASSERT_EQ(display_.DDrawDispRelease(video_), 1);
  // The order follows the life of a window: one set-up for the top level, then the offscreen
  // surface for the video window, then lock, unlock and blit for the picture, and last the
  // release. The texts are compared character by character, uneven spacing included, so a reworded
  // log line in the display code needs the same change here.
  ExpectLinesInOrder(Log(), {
                                "boundary HWND: " + Hex(top_),
                                "DD_OK,0, hr = DirectDrawCreate(0, &pDD, 0)",
                                "DD_OK,0, hr = pDD->SetCooperativeLevel(boundary, 0x00000008l)",
                                "dwCaps: *",
                                "DDCAPS_OVERLAY: 0x800",
                                "dwFXCaps: *",
                                "DD_OK,0, hr = IDirectDraw_GetFourCCCodes(pDD, &n, fcc)",
                                "FOURCC: YV12 I420 IYUV",
                                "selected_format: YV12",
                                "DD_OK,0, hr = pDD->CreateSurface(&ddsd, &pSPrimary, 0)",
                                "DD_OK,0, hr = pSPrimary->SetColorKey(0x00000004l, &ovKey)",
                                "DD_OK,0, hr = pDD->CreateClipper(0, &pClipper, 0)",
                                "DD_OK,0, hr = pClipper->SetHWnd(0, boundary)",
                                "DD_OK,0, hr = pSPrimary->SetClipper(pClipper)",
                                "video HWND: " + Hex(video_),
                                "DD_OK,0, hr = pDD->CreateSurface(&ddsd, &pOffscreen, 0)",
                                "offscreen: DDSD_CAPS: 1",
                                "offscreen: DDSD_PITCH: 8",
                                "offscreen: width 100, height 60",
                                "offscreen: lPitch: 128",
                                "DD_OK,0, hr = pV->pSBuffer->GetSurfaceDesc(&ddsd)",
                                "DD_OK,0, hr = pV->pSBuffer -> Lock(0, &ddsd, 0x00000000L, 0)",
                                "DD_OK,0, hr = pV->pSBuffer->Unlock(ddsd.lpSurface)",
                                "DD_OK,0, hr = pSPrimary -> Blt(&rc, pV->pSBuffer, 0, 0x01000000l, 0)",
                                "DD_OK,0, hr = pV->pSBuffer->Release()",
                            });
  // The key colour as the 32-bit primary stores it.
  EXPECT_EQ(velpo::State().physicalKey, 0x10);
}

TEST_F(Display, TheConfigurationIsReadOncePerProcess) {
  Config("debug=0\n");
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  // Neither the Init nor the second registration may pick this text up. Other tests get their own
  // settings only because SetUp resets the display state.
  Config("debug=1\n");
  ASSERT_EQ(display_.DDrawDispInit(top_), 1);
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  EXPECT_FALSE(LogExists());
}

TEST_F(Display, ABusyBlitterAtSetUpIsWaitedFor) {
  plat::ddraw::AnswerStillDrawing(3);  // the set-up's lock of the primary repeats until it is free
  ASSERT_EQ(display_.DDrawDispCreate(video_, 64, 48), 1);
  // The same key value as after an undelayed set-up, so the busy answers must not leave it unset
  // or wrong.
  EXPECT_EQ(velpo::State().physicalKey, 0x10);
  ASSERT_EQ(Show(video_, 64, 48), 1);
  ExpectQuadrants(kVideoInTop);
}

}  // namespace
