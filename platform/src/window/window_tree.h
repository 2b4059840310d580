// Every window of the process: handles, parent links, rectangles and visibility. Handles are
// small integers that are never reused, so a stale handle finds nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/window.h"
#include "top_level.h"

namespace plat::win::detail {

inline uintptr_t IdOf(HWND wnd) {
  return reinterpret_cast<uintptr_t>(wnd);
}
inline HWND HandleOf(uintptr_t id) {
  return reinterpret_cast<HWND>(id);
}

// Where a window draws: its top level, and its client area and visible part in the top
// level's client coordinates.
struct Placement {
  std::shared_ptr<TopLevel> top;
  POINT origin;
  RECT clip;  // empty when it or an ancestor is hidden
};

struct TopLevelInfo {
  uintptr_t id = 0;
  std::shared_ptr<TopLevel> top;
  RECT screen;  // client area on the screen
  bool visible = false;
};

class WindowTree {
 public:
  static WindowTree& Get();

  uintptr_t AddTopLevel(int x, int y, int width, int height);
  uintptr_t AddChild(uintptr_t parent, int x, int y, int width, int height);  // 0: no such parent
  // The window and everything under it; the top levels among them are returned.
  std::vector<uintptr_t> Remove(uintptr_t id);
  std::vector<uintptr_t> RemoveAll();
  bool Move(uintptr_t id, int x, int y, int width, int height);
  bool SetVisible(uintptr_t id, bool visible);

  bool Exists(uintptr_t id) const;
  bool IsTopLevel(uintptr_t id) const;
  bool IsVisible(uintptr_t id) const;  // it and every ancestor
  uintptr_t Parent(uintptr_t id) const;
  uintptr_t Root(uintptr_t id) const;
  bool ClientSize(uintptr_t id, int* width, int* height) const;
  bool ClientOrigin(uintptr_t id, POINT* screen) const;  // client (0, 0) on the screen
  bool Locate(uintptr_t id, Placement* placement) const;
  std::shared_ptr<TopLevel> TopOf(uintptr_t id) const;
  std::vector<TopLevelInfo> TopLevels() const;

 private:
  struct Node {
    uintptr_t parent = 0;
    RECT rect;  // top level: client area on the screen; child: in the parent's client area
    bool visible = true;
    std::vector<uintptr_t> children;
    std::shared_ptr<TopLevel> top;
  };
  const Node* FindLocked(uintptr_t id) const;
  bool LocateLocked(uintptr_t id, Placement* placement) const;

  mutable std::mutex m_mutex;
  uintptr_t m_nextId = 0x10010;
  std::map<uintptr_t, Node> m_nodes;
};

}  // namespace plat::win::detail
