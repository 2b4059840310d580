// Drawing and blitting from worker threads while the UI thread pumps and windows come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ddraw.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "testsupport/ddraw_rig.h"
#include "testsupport/window_pictures.h"

namespace {

TEST(WindowThreads, WorkersDrawWhileTheUiThreadPumps) {
  testsupport::HeadlessWindows windows;
  plat::ddraw::ResetDriver();
  HWND top = plat::win::CreateTopLevel("threads", 400, 100);
  constexpr int kWorkers = 4;
  std::vector<HWND> children;
  // The children stand side by side, so each worker has a 100 pixel wide column to itself and the
  // final colours do not depend on thread timing.
  for (int i = 0; i < kWorkers; ++i) children.push_back(plat::win::CreateChild(top, i * 100, 0, 100, 100));
  testsupport::DirectDrawRig rig(top);
  ASSERT_TRUE(rig.Ok());
  std::vector<IDirectDrawSurface*> surfaces;
  // The same colour in all four quadrants gives a plain green picture, so any sample point in it
  // will do.
  const testsupport::YuvColour* green[4] = {&testsupport::kYuvGreen, &testsupport::kYuvGreen,
                                            &testsupport::kYuvGreen, &testsupport::kYuvGreen};
  for (int i = 0; i < kWorkers; ++i) {
    surfaces.push_back(rig.MakeYuv(16, 16, MAKEFOURCC('I', '4', '2', '0')));
    ASSERT_EQ(testsupport::WriteI420(surfaces.back(), testsupport::QuadrantPicture(16, 16, green)), DD_OK);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    // The index is captured by value because the loop changes it while the thread runs. Everything
    // else is shared by reference, which holds because all threads are joined before the test
    // returns.
    workers.emplace_back([&, i] {
      HBRUSH brush = CreateSolidBrush(RGB(10 * i, 20 * i, 30 * i));
      for (int n = 0; n < 300; ++n) {
        HDC dc = GetDC(children[i]);
        // GDI fills the upper half of the child and the DirectDraw blit below covers the lower
        // half, so both paths run at once on one window without hiding each other's result.
        RECT r{0, 0, 100, 50};
        FillRect(dc, &r, brush);
        TextOutA(dc, 2, 2, "12:00:00", 8);
        ReleaseDC(children[i], dc);
        POINT p{0, 50};
        ClientToScreen(children[i], &p);
        RECT lower{p.x, p.y, p.x + 100, p.y + 50};
        rig.primary()->Blt(&lower, surfaces[i], nullptr, DDBLT_WAIT, nullptr);
      }
      DeleteObject(brush);
      ++finished;
    });
  }
  // Windows that come and go under the workers.
  std::thread churn([&] {
    // Ends after 200 windows or as soon as the workers are done, whichever comes first.
    for (int n = 0; n < 200 && !stop; ++n) {
      HWND extra = plat::win::CreateChild(top, 0, 0, 50, 50);
      HDC dc = GetDC(extra);
      RECT r{0, 0, 50, 50};
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      plat::win::DestroyWindow(extra);
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));  // on a window that is gone
      ReleaseDC(extra, dc);
    }
  });
  std::thread shooter([&] {
    while (!stop) testsupport::ReadWindow(top);
  });
  while (finished < kWorkers) plat::win::PumpEvents(5, nullptr);  // the UI thread presents meanwhile
  for (auto& w : workers) w.join();
  // Set only after the workers are joined, so windows are created and read back for as long as
  // they draw. The shooter has no other way to end.
  stop = true;
  churn.join();
  shooter.join();
  // One more pump with no wait, now that no other thread is drawing.
  plat::win::PumpEvents(0, nullptr);

  const auto shot = testsupport::ReadWindow(top);
  for (int i = 0; i < kWorkers; ++i) {
    // Worker 1 drew with RGB(10, 20, 30), which reads back as 0x0A141E. Column 90 is far from the
    // text starting at column 2, and both sample points lie outside the 50x50 windows that came
    // and went.
    EXPECT_EQ(shot.At(i * 100 + 90, 40), static_cast<uint32_t>((10 * i) << 16 | (20 * i) << 8 | (30 * i))) << i;
    EXPECT_TRUE(testsupport::NearColour(shot.At(i * 100 + 50, 75), testsupport::kYuvGreen.rgb, 4)) << i;
  }
}

}  // namespace
