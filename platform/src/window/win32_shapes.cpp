// The Win32 window queries, answered from the window tree.
#include "platform/window.h"
#include "window_tree.h"

using plat::win::detail::HandleOf;
using plat::win::detail::IdOf;
using plat::win::detail::WindowTree;

bool IsWindowVisible(HWND wnd) {
  return WindowTree::Get().IsVisible(IdOf(wnd));
}

HWND GetParent(HWND wnd) {
  return HandleOf(WindowTree::Get().Parent(IdOf(wnd)));
}

HWND GetAncestor(HWND wnd, unsigned flags) {
  // A top level has parent 0, so this gives null for it, while the root lookup below gives the top
  // level itself.
  if (flags == 1) return GetParent(wnd);  // GA_PARENT; GA_ROOT and GA_ROOTOWNER give the top level
  return HandleOf(WindowTree::Get().Root(IdOf(wnd)));
}

bool GetClientRect(HWND wnd, RECT* rect) {
  int width = 0;
  int height = 0;
  // A null rect or an unknown window fails before anything is written, so the caller's rect keeps
  // its old values.
  if (!rect || !WindowTree::Get().ClientSize(IdOf(wnd), &width, &height)) return false;
  *rect = RECT{};
  rect->right = width;
  rect->bottom = height;
  return true;
}

bool ClientToScreen(HWND wnd, POINT* point) {
  POINT origin;
  if (!point || !WindowTree::Get().ClientOrigin(IdOf(wnd), &origin)) return false;
  // With the client area at (40, 40) on the screen, the client point (5, 7) becomes (45, 47);
  // ScreenToClient subtracts the same origin.
  point->x += origin.x;
  point->y += origin.y;
  return true;
}

bool ScreenToClient(HWND wnd, POINT* point) {
  POINT origin;
  if (!point || !WindowTree::Get().ClientOrigin(IdOf(wnd), &origin)) return false;
  point->x -= origin.x;
  point->y -= origin.y;
  return true;
}
