// The window calls: the tree keeps the shapes, the active backend shows them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "backend.h"
#include "platform/window.h"
#include "window_tree.h"

namespace plat::win {

using detail::HandleOf;
using detail::IdOf;
using detail::WindowTree;

namespace {

constexpr int kMaxSide = 16384;

// Guards the backend, its kind and the screen size together. It is not recursive, so code that
// runs under it must not come back through ActiveBackend, GetScreenSize or SetScreenSize.
std::mutex g_backendMutex;
std::shared_ptr<detail::Backend> g_backend;
Backend g_kind = Backend::kHeadless;
int g_screenWidth = 1920;
int g_screenHeight = 1080;

std::mutex g_postedMutex;
std::vector<UiEvent> g_posted;

bool ValidSize(int width, int height) {
  return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide;
}

}  // namespace

namespace detail {

std::shared_ptr<Backend> ActiveBackend() {
  std::lock_guard<std::mutex> g(g_backendMutex);
  // Covers calls made before Init and after Shutdown. The factory runs with g_backendMutex held
  // here, unlike in Init.
  if (!g_backend) g_backend = MakeHeadlessBackend();
  return g_backend;
}

// Takes a child as well as a top level, since the dirty flag belongs to the top level both draw
// into. An unknown id, 0 included, does nothing.
void MarkDirty(uintptr_t anyWindow) {
  auto top = WindowTree::Get().TopOf(anyWindow);
  if (!top) return;
  // Set before the wake, so a backend that looks at once finds the flag.
  top->dirty = true;
  ActiveBackend()->Wake();
}

void SetScreenSize(int width, int height) {
  std::lock_guard<std::mutex> g(g_backendMutex);
  g_screenWidth = width;
  g_screenHeight = height;
}

void GetScreenSize(int* width, int* height) {
  std::lock_guard<std::mutex> g(g_backendMutex);
  *width = g_screenWidth;
  *height = g_screenHeight;
}

}  // namespace detail

bool Init(Backend backend) {
  std::shared_ptr<detail::Backend> made =
      backend == Backend::kSdl ? detail::MakeSdlBackend() : detail::MakeHeadlessBackend();
  // A failed start leaves the earlier backend and its kind in place.
  if (!made) return false;
  std::lock_guard<std::mutex> g(g_backendMutex);
  g_backend = std::move(made);
  g_kind = backend;
  return true;
}

void Shutdown() {
  WindowTree::Get().RemoveAll();
  std::shared_ptr<detail::Backend> old;
  {
    std::lock_guard<std::mutex> g(g_backendMutex);
    // Swapped out under the lock but stopped after it is released, so that Stop can wait for work
    // that itself calls ActiveBackend without a deadlock.
    old.swap(g_backend);
    g_kind = Backend::kHeadless;
  }
  if (old) old->Stop();
  std::lock_guard<std::mutex> g(g_postedMutex);
  g_posted.clear();
}

Backend CurrentBackend() {
  std::lock_guard<std::mutex> g(g_backendMutex);
  return g_kind;
}

HWND CreateTopLevel(const char* title, int width, int height) {
  if (!ValidSize(width, height)) return nullptr;
  // Cascaded as a window manager places them (SDL reports the real place once the window is up).
  static std::atomic<int> made{0};
  // Steps run 40, 70, up to 310, and the eleventh window starts at 40 again. The counter is atomic
  // because windows may be created on several threads.
  const int step = 40 + 30 * (made++ % 10);
  const uintptr_t id = WindowTree::Get().AddTopLevel(step, step, width, height);
  // The tree knows the id before the backend hears of it, so the backend can look the window up
  // from this call.
  detail::ActiveBackend()->WindowCreated(id, title ? title : "", width, height);
  return HandleOf(id);
}

HWND CreateChild(HWND parent, int x, int y, int width, int height) {
  if (!ValidSize(width, height)) return nullptr;
  const uintptr_t id = WindowTree::Get().AddChild(IdOf(parent), x, y, width, height);
  if (id == 0) return nullptr;
  detail::MarkDirty(id);
  return HandleOf(id);
}

void DestroyWindow(HWND wnd) {
  const uintptr_t id = IdOf(wnd);
  // Read before Remove, because afterwards the id finds nothing and the top level to repaint would
  // be lost.
  const uintptr_t root = WindowTree::Get().Root(id);
  const std::vector<uintptr_t> topLevels = WindowTree::Get().Remove(id);
  auto backend = detail::ActiveBackend();
  for (uintptr_t top : topLevels) backend->WindowDestroyed(top);
  // A removed child uncovers part of its top level, which needs a repaint. A removed top level is
  // its own root, so there is nothing left to mark.
  if (root != id) detail::MarkDirty(root);
}

bool MoveWindow(HWND wnd, int x, int y, int width, int height) {
  const uintptr_t id = IdOf(wnd);
  // The size is checked first, so a refused size leaves the tree as it was.
  if (!ValidSize(width, height) || !WindowTree::Get().Move(id, x, y, width, height)) return false;
  if (WindowTree::Get().IsTopLevel(id)) {
    auto top = WindowTree::Get().TopOf(id);
    {
      std::lock_guard<std::mutex> g(top->mutex);
      top->Resize(width, height);
    }
    // Called after top->mutex is released, so the backend may take that mutex itself. A child
    // skips this whole block: its rectangle lives in the tree alone.
    detail::ActiveBackend()->WindowPlaced(id, x, y, width, height);
  }
  detail::MarkDirty(id);
  return true;
}

void ShowWindow(HWND wnd, bool visible) {
  const uintptr_t id = IdOf(wnd);
  if (!WindowTree::Get().SetVisible(id, visible)) return;
  // Only top levels are announced to the backend; a child's flag takes effect through the tree at
  // the next drawing.
  if (WindowTree::Get().IsTopLevel(id)) detail::ActiveBackend()->WindowShown(id, visible);
  detail::MarkDirty(id);
}

bool SetFullscreen(HWND topLevel, bool on) {
  const uintptr_t id = IdOf(topLevel);
  if (!WindowTree::Get().IsTopLevel(id)) return false;
  return detail::ActiveBackend()->SetFullscreen(id, on);
}

void SetTitle(HWND topLevel, const char* title) {
  const uintptr_t id = IdOf(topLevel);
  if (!WindowTree::Get().IsTopLevel(id)) return;
  detail::ActiveBackend()->TitleChanged(id, title ? title : "");
}

void Invalidate(HWND wnd) {
  detail::MarkDirty(IdOf(wnd));
}

void PostUiEvent(const UiEvent& event) {
  {
    std::lock_guard<std::mutex> g(g_postedMutex);
    // Queued before the wake, so a pump that returns because of it finds the event.
    g_posted.push_back(event);
  }
  detail::ActiveBackend()->Wake();
}

bool PumpEvents(int timeoutMs, const std::function<void(const UiEvent&)>& handler) {
  bool posted = false;
  {
    std::lock_guard<std::mutex> g(g_postedMutex);
    posted = !g_posted.empty();
  }
  std::vector<UiEvent> events;
  // With events already posted the backend is only polled, as waiting out the timeout would delay
  // them.
  detail::ActiveBackend()->Pump(posted ? 0 : timeoutMs, &events);
  {
    std::lock_guard<std::mutex> g(g_postedMutex);
    // Posted events follow the backend's own, and those that arrived during the pump are taken
    // too. The handler runs later without the lock, so it may post again; such events wait for the
    // next call.
    events.insert(events.end(), g_posted.begin(), g_posted.end());
    g_posted.clear();
  }
  bool quit = false;
  for (const UiEvent& event : events) {
    // The handler does see the quit itself. Events behind it are dropped, as they have already
    // left the queue.
    if (quit) break;  // nothing after the quit
    if (handler) handler(event);
    quit = event.type == UiEvent::kQuit;
  }
  return !quit;
}

uint64_t PresentCount(HWND topLevel) {
  const uintptr_t id = IdOf(topLevel);
  // A child handle gives 0 rather than the count of its top level.
  auto top = WindowTree::Get().IsTopLevel(id) ? WindowTree::Get().TopOf(id) : nullptr;
  return top ? top->presents.load() : 0;
}

uint64_t PicturesPresented(HWND wnd) {
  detail::Placement place;
  if (!WindowTree::Get().Locate(IdOf(wnd), &place) || !place.top) return 0;
  std::lock_guard<std::mutex> g(place.top->mutex);
  // The count is limited to the window's visible part in top-level coordinates, and the top
  // level's mutex must be held while it is taken.
  return place.top->PicturesPresentedIn(place.clip);
}

bool ReadPresentedPixels(HWND topLevel, uint32_t* pixels, int width, int height) {
  const uintptr_t id = IdOf(topLevel);
  if (!WindowTree::Get().IsTopLevel(id)) return false;
  return detail::ActiveBackend()->ReadPresented(id, pixels, width, height);
}

bool ReadPixels(HWND topLevel, uint32_t* pixels, int width, int height) {
  const uintptr_t id = IdOf(topLevel);
  if (!pixels || width <= 0 || height <= 0 || !WindowTree::Get().IsTopLevel(id)) return false;
  auto top = WindowTree::Get().TopOf(id);
  if (!top) return false;
  // Composes the picture now from the window's state, whereas ReadPresentedPixels asks the
  // backend.
  const detail::Snapshot shot = detail::ComposeSnapshot(*top);
  std::fill_n(pixels, static_cast<size_t>(width) * height, 0u);
  // The two buffers may differ in row length, so rows are copied one by one from the top left.
  // Asking for 4x3 from a 2x2 picture fills two pixels in each of the first two rows and leaves
  // the other eight at 0.
  for (int y = 0; y < std::min(height, shot.height); ++y) {
    std::copy_n(shot.pixels.begin() + static_cast<ptrdiff_t>(y) * shot.width, std::min(width, shot.width),
                pixels + static_cast<ptrdiff_t>(y) * width);
  }
  return true;
}

}  // namespace plat::win
