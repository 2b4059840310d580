/*
 * Stores windows as nodes in a map keyed by id, where parent 0 marks a top level and a child
 * shares its parent's TopLevel object. Queries about position and visibility climb the parent
 * links, while Remove descends through the child lists, so both directions must stay in step. One
 * non-recursive mutex guards the nodes: public methods take it, and the Locked helpers expect it
 * to be held. Callers receive copies or shared pointers, so a TopLevel they hold outlives the
 * removal of its window.
 */
#include "window_tree.h"

#include <algorithm>

#include "rects.h"

namespace plat::win::detail {

WindowTree& WindowTree::Get() {
  static WindowTree tree;
  return tree;
}

// The pointer is good only while m_mutex is held, since another thread could erase the node
// afterwards.
const WindowTree::Node* WindowTree::FindLocked(uintptr_t id) const {
  auto it = m_nodes.find(id);
  return it == m_nodes.end() ? nullptr : &it->second;
}

uintptr_t WindowTree::AddTopLevel(int x, int y, int width, int height) {
  std::lock_guard<std::mutex> g(m_mutex);
  const uintptr_t id = m_nextId++;
  Node node;
  node.rect = MakeRect(x, y, x + std::max(width, 0), y + std::max(height, 0));
  node.top = std::make_shared<TopLevel>(id, width, height);
  m_nodes.emplace(id, std::move(node));
  return id;
}

uintptr_t WindowTree::AddChild(uintptr_t parent, int x, int y, int width, int height) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_nodes.find(parent);
  if (it == m_nodes.end()) return 0;
  const uintptr_t id = m_nextId++;
  Node node;
  node.parent = parent;
  node.rect = MakeRect(x, y, x + std::max(width, 0), y + std::max(height, 0));
  // Sharing the parent's pointer makes Root and TopOf a single lookup at any depth.
  node.top = it->second.top;
  it->second.children.push_back(id);
  m_nodes.emplace(id, std::move(node));
  return id;
}

std::vector<uintptr_t> WindowTree::Remove(uintptr_t id) {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<uintptr_t> topLevels;
  auto it = m_nodes.find(id);
  if (it == m_nodes.end()) return topLevels;
  if (it->second.parent != 0) {
    auto parent = m_nodes.find(it->second.parent);
    if (parent != m_nodes.end()) {
      auto& siblings = parent->second.children;
      // The parent must forget the id, or its child list would keep naming a window that is gone.
      siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    }
  }
  std::vector<uintptr_t> pending{id};
  while (!pending.empty()) {
    const uintptr_t next = pending.back();
    pending.pop_back();
    auto node = m_nodes.find(next);
    if (node == m_nodes.end()) continue;
    // The children are queued before the erase, which destroys the list naming them. An explicit
    // stack keeps deep trees from using up the call stack.
    pending.insert(pending.end(), node->second.children.begin(), node->second.children.end());
    if (node->second.parent == 0) topLevels.push_back(next);
    m_nodes.erase(node);
  }
  return topLevels;
}

std::vector<uintptr_t> WindowTree::RemoveAll() {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<uintptr_t> topLevels;
  for (const auto& [id, node] : m_nodes) {
    if (node.parent == 0) topLevels.push_back(id);
  }
  m_nodes.clear();
  return topLevels;
}

bool WindowTree::Move(uintptr_t id, int x, int y, int width, int height) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_nodes.find(id);
  // Negative sizes are refused here, while the Add methods turn them into 0 for the rectangle.
  if (it == m_nodes.end() || width < 0 || height < 0) return false;
  // Child rectangles are relative to this one, so the whole subtree moves along without being
  // touched.
  it->second.rect = MakeRect(x, y, x + width, y + height);
  return true;
}

bool WindowTree::SetVisible(uintptr_t id, bool visible) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_nodes.find(id);
  if (it == m_nodes.end()) return false;
  // Changes this window's own flag only; children keep theirs, so showing a parent again brings
  // back just those that were not hidden themselves.
  it->second.visible = visible;
  return true;
}

bool WindowTree::Exists(uintptr_t id) const {
  std::lock_guard<std::mutex> g(m_mutex);
  return FindLocked(id) != nullptr;
}

bool WindowTree::IsTopLevel(uintptr_t id) const {
  std::lock_guard<std::mutex> g(m_mutex);
  const Node* node = FindLocked(id);
  return node && node->parent == 0;
}

bool WindowTree::IsVisible(uintptr_t id) const {
  std::lock_guard<std::mutex> g(m_mutex);
  const Node* node = FindLocked(id);
  if (!node) return false;
  for (; node; node = node->parent ? FindLocked(node->parent) : nullptr) {
    if (!node->visible) return false;
  }
  return true;
}

uintptr_t WindowTree::Parent(uintptr_t id) const {
  std::lock_guard<std::mutex> g(m_mutex);
  const Node* node = FindLocked(id);
  return node ? node->parent : 0;
}

uintptr_t WindowTree::Root(uintptr_t id) const {
  std::lock_guard<std::mutex> g(m_mutex);
  const Node* node = FindLocked(id);
  return node ? node->top->id : 0;
}

bool WindowTree::ClientSize(uintptr_t id, int* width, int* height) const {
  std::lock_guard<std::mutex> g(m_mutex);
  const Node* node = FindLocked(id);
  if (!node) return false;
  *width = Width(node->rect);
  *height = Height(node->rect);
  return true;
}

bool WindowTree::ClientOrigin(uintptr_t id, POINT* screen) const {
  std::lock_guard<std::mutex> g(m_mutex);
  const Node* node = FindLocked(id);
  if (!node) return false;
  POINT p;
  // Adds up the offsets to the screen: a child at (10, 20) in a top level at (40, 40) has its
  // origin at (50, 60).
  for (; node; node = node->parent ? FindLocked(node->parent) : nullptr) {
    p.x += node->rect.left;
    p.y += node->rect.top;
  }
  *screen = p;
  return true;
}

bool WindowTree::LocateLocked(uintptr_t id, Placement* placement) const {
  const Node* node = FindLocked(id);
  if (!node) return false;
  // Walk up, keeping the visible part in the current ancestor's client coordinates.
  RECT visible = MakeRect(0, 0, Width(node->rect), Height(node->rect));
  POINT origin;
  bool shown = true;
  for (const Node* n = node; n; n = n->parent ? FindLocked(n->parent) : nullptr) {
    shown = shown && n->visible;
    // Stops before adding the top level's rectangle, which is in screen coordinates while the
    // placement is relative to the top level. Its visibility has already been counted above.
    if (n->parent == 0) break;
    origin.x += n->rect.left;
    origin.y += n->rect.top;
    // Shifted before the cut, because the parent's bounds are in the parent's coordinates. A
    // 100x50 child at (-20, 10) in a 200x40 parent covers (-20, 10) to (80, 60), of which (0, 10)
    // to (80, 40) remains.
    visible = Offset(visible, n->rect.left, n->rect.top);
    const Node* parent = FindLocked(n->parent);
    if (parent) visible = Intersect(visible, MakeRect(0, 0, Width(parent->rect), Height(parent->rect)));
  }
  placement->top = node->top;
  placement->origin = origin;
  // A hidden window still succeeds, with its origin set and an empty clip; false means only that
  // the id is unknown.
  placement->clip = shown ? visible : RECT{};
  return true;
}

bool WindowTree::Locate(uintptr_t id, Placement* placement) const {
  std::lock_guard<std::mutex> g(m_mutex);
  return LocateLocked(id, placement);
}

std::shared_ptr<TopLevel> WindowTree::TopOf(uintptr_t id) const {
  std::lock_guard<std::mutex> g(m_mutex);
  const Node* node = FindLocked(id);
  return node ? node->top : nullptr;
}

std::vector<TopLevelInfo> WindowTree::TopLevels() const {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<TopLevelInfo> tops;
  // The map yields ascending ids, so the list is in order of creation, not of stacking.
  for (const auto& [id, node] : m_nodes) {
    if (node.parent != 0) continue;
    tops.push_back(TopLevelInfo{id, node.top, node.rect, node.visible});
  }
  return tops;
}

}  // namespace plat::win::detail
