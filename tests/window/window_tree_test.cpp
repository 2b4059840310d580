/*
 * Checks the window tree without a display: how visibility, coordinates and lifetime pass from a
 * window to its descendants, what a resize does to drawn pixels, and how posted events reach the
 * pump. Each test builds a small tree of its own, changes one window and looks at the effect
 * through the GDI-style calls on the others.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "testsupport/window_pictures.h"

namespace {

using testsupport::HeadlessWindows;

class WindowTree : public ::testing::Test {
 protected:
  HeadlessWindows windows_;
};

TEST_F(WindowTree, ParentsAncestorsAndVisibilityFollowTheChain) {
  HWND top = plat::win::CreateTopLevel("top", 400, 300);
  HWND panel = plat::win::CreateChild(top, 10, 20, 200, 150);
  HWND video = plat::win::CreateChild(panel, 5, 6, 100, 80);
  ASSERT_TRUE(top && panel && video);

  EXPECT_EQ(GetParent(top), nullptr);
  EXPECT_EQ(GetParent(video), panel);
  EXPECT_EQ(GetAncestor(video, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(top, GA_ROOT), top);
  EXPECT_TRUE(IsWindowVisible(video));

  // Only the top level is hidden; the children keep their own state and become invisible through
  // the chain of parents.
  plat::win::ShowWindow(top, false);
  EXPECT_FALSE(IsWindowVisible(video)) << "a hidden top level hides its grandchildren";
  EXPECT_FALSE(IsWindowVisible(panel));
  plat::win::ShowWindow(top, true);
  plat::win::ShowWindow(panel, false);
  EXPECT_FALSE(IsWindowVisible(video));
  EXPECT_TRUE(IsWindowVisible(top));
  EXPECT_FALSE(IsWindowVisible(nullptr));
}

TEST_F(WindowTree, ClientCoordinatesAddUpToTheScreen) {
  HWND top = plat::win::CreateTopLevel("top", 400, 300);
  // Moves the top level off the screen origin, as otherwise its offset would be missing from the
  // sums unnoticed.
  ASSERT_TRUE(plat::win::MoveWindow(top, 100, 50, 400, 300));
  HWND panel = plat::win::CreateChild(top, 10, 20, 200, 150);
  HWND video = plat::win::CreateChild(panel, 5, 6, 100, 80);

  RECT client;
  ASSERT_TRUE(GetClientRect(video, &client));
  EXPECT_EQ(client.left, 0);
  EXPECT_EQ(client.top, 0);
  EXPECT_EQ(client.right, 100);
  EXPECT_EQ(client.bottom, 80);

  POINT p{3, 4};
  ASSERT_TRUE(ClientToScreen(video, &p));
  EXPECT_EQ(p.x, 100 + 10 + 5 + 3);
  EXPECT_EQ(p.y, 50 + 20 + 6 + 4);
  // Goes back through the panel, not the video window: screen point 118,80 less the panel's origin
  // 110,70 leaves 8,10.
  ASSERT_TRUE(ScreenToClient(panel, &p));
  EXPECT_EQ(p.x, 5 + 3);
  EXPECT_EQ(p.y, 6 + 4);

  // Only the panel moves, so a child's position must be worked out from its parents at the time of
  // the call.
  ASSERT_TRUE(plat::win::MoveWindow(panel, 30, 40, 200, 150));
  POINT q{0, 0};
  ASSERT_TRUE(ClientToScreen(video, &q));
  EXPECT_EQ(q.x, 100 + 30 + 5);
  EXPECT_EQ(q.y, 50 + 40 + 6);
}

TEST_F(WindowTree, DestroyedWindowsAndTheirChildrenAreForgotten) {
  HWND top = plat::win::CreateTopLevel("top", 200, 100);
  HWND panel = plat::win::CreateChild(top, 0, 0, 100, 100);
  HWND video = plat::win::CreateChild(panel, 0, 0, 50, 50);
  // The top level stays alive, which shows that destruction goes down the tree and not up.
  plat::win::DestroyWindow(panel);

  RECT r;
  POINT p;
  EXPECT_FALSE(GetClientRect(video, &r));
  EXPECT_FALSE(ClientToScreen(video, &p));
  EXPECT_EQ(GetDC(video), nullptr);
  EXPECT_EQ(GetAncestor(video, GA_ROOT), nullptr);
  EXPECT_TRUE(GetClientRect(top, &r));
  // A destroyed window cannot become a parent, so no child is left hanging from a dead handle.
  EXPECT_EQ(plat::win::CreateChild(panel, 0, 0, 10, 10), nullptr);

  plat::win::DestroyWindow(top);
  EXPECT_FALSE(GetClientRect(top, &r));
  uint32_t pixel = 0;
  EXPECT_FALSE(plat::win::ReadPixels(top, &pixel, 1, 1));
}

TEST_F(WindowTree, ResizingATopLevelKeepsWhatWasDrawn) {
  HWND top = plat::win::CreateTopLevel("top", 40, 30);
  HDC dc = GetDC(top);
  RECT all{0, 0, 40, 30};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  ReleaseDC(top, dc);

  // Wider but lower: 40x30 becomes 60x20, so the part to keep is 40x20 and its last pixel is
  // 39,19.
  ASSERT_TRUE(plat::win::MoveWindow(top, 0, 0, 60, 20));
  const auto shot = testsupport::ReadWindow(top);
  ASSERT_EQ(shot.width, 60);
  ASSERT_EQ(shot.height, 20);
  // A COLORREF has red in its low byte while these pixels have it in the high one, so this also
  // checks the swap.
  EXPECT_EQ(shot.At(39, 19), 0xFF0000u);
  EXPECT_EQ(shot.At(40, 0), 0u) << "new area starts black";
  DeleteObject(red);
}

TEST_F(WindowTree, PostedEventsReachThePumpFromAnyThread) {
  HWND top = plat::win::CreateTopLevel("top", 10, 10);
  std::thread poster([top] {
    plat::win::UiEvent key;
    key.type = plat::win::UiEvent::kKey;
    key.window = top;
    key.key = 'f';
    plat::win::PostUiEvent(key);
    plat::win::UiEvent quit;
    quit.type = plat::win::UiEvent::kQuit;
    plat::win::PostUiEvent(quit);
  });
  // Joined before the first pump, so both events have to wait in the queue until someone fetches
  // them.
  poster.join();
  std::vector<plat::win::UiEvent> seen;
  int pumps = 0;
  // The pump returns false on kQuit but still hands that event over, hence two events below. The
  // count of 50 ends the loop if the quit never comes.
  while (plat::win::PumpEvents(100, [&](const plat::win::UiEvent& e) { seen.push_back(e); }) && ++pumps < 50) {
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, plat::win::UiEvent::kKey);
  EXPECT_EQ(seen[0].key, 'f');
  EXPECT_EQ(seen[1].type, plat::win::UiEvent::kQuit);
}

}  // namespace
