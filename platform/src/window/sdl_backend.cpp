// One SDL window per top level. The framebuffer goes up as an RGB texture, each video layer as
// an IYUV texture that the renderer scales and converts, as a video player presents YUV. SDL is
// touched only on the UI thread: other threads queue requests and wake it with a user event.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "backend.h"
#include "rects.h"
#include "window_tree.h"

namespace plat::win::detail {

namespace {

// A cached texture of one video source, with the size it was created for. TakeTexture compares
// `uploaded` by pointer. Holding the picture here means no new picture can be allocated at the
// same address and be mistaken for it.
struct LayerTexture {
  SDL_Texture* texture = nullptr;
  int width = 0;
  int height = 0;
  std::shared_ptr<const YuvPicture> uploaded;  // keeps the uploaded picture's identity alive
};

using Clock = std::chrono::steady_clock;

// The SDL side of one top level. The struct has no destructor and is copied into the map as plain
// pointers, so Close has to release what it holds.
struct SdlWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* frame = nullptr;
  int frameWidth = 0;
  int frameHeight = 0;
  std::map<uint64_t, LayerTexture> layers;
  Clock::time_point lastPresent{};
};

int MapKey(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_LEFT: return kKeyLeft;
    case SDLK_RIGHT: return kKeyRight;
    case SDLK_UP: return kKeyUp;
    case SDLK_DOWN: return kKeyDown;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return kKeyEnter;
    case SDLK_ESCAPE: return kKeyEscape;
    default: break;
  }
  // SDL's keycodes of printable keys are their unshifted ASCII codes.
  if (sym >= 32 && sym < 127) return static_cast<int>(sym);
  return kKeyNone;
}

SDL_Rect ToSdl(const RECT& r) {
  return SDL_Rect{r.left, r.top, Width(r), Height(r)};
}

class SdlBackend : public Backend {
 public:
  // The calling thread becomes the UI thread: Request and ReadPresented compare against the id
  // stored here.
  bool Start() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      std::fprintf(stderr, "window layer: SDL video: %s\n", SDL_GetError());
      return false;
    }
    m_wakeEvent = SDL_RegisterEvents(1);
    // A grid of cameras brings hundreds of pictures a second; the screen needs no more presents
    // than its refresh, and each costs a whole window's drawing.
    int hz = 60;
    if (const char* text = std::getenv("QOR_PRESENT_HZ"); text && *text) {
      char* end = nullptr;
      const long value = std::strtol(text, &end, 10);
      // The whole text must be a number, so "60x" is refused. A refused value leaves hz at 60,
      // while 0 is accepted and turns the limit off.
      if (*end == '\0' && value >= 0 && value <= 1000)
        hz = static_cast<int>(value);
      else
        std::fprintf(stderr, "QOR_PRESENT_HZ=\"%s\": not 0..1000; presents stay at %d a second\n", text, hz);
    }
    // At 60 a second this is about 16.7 ms. A zero interval makes every dirty window due at once.
    m_presentInterval = hz > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / hz
                               : Clock::duration::zero();
    m_uiThread = std::this_thread::get_id();
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) SetScreenSize(mode.w, mode.h);
    return true;
  }

  void WindowCreated(uintptr_t id, const std::string& title, int width, int height) override {
    // Captures copies, since the action may run on the UI thread after the caller's title string
    // is gone.
    Request([=, this] { Open(id, title, width, height); });
  }
  void WindowDestroyed(uintptr_t id) override {
    Request([=, this] { Close(id); });
  }
  void WindowPlaced(uintptr_t id, int x, int y, int width, int height) override {
    Request([=, this] {
      // Looked up when the action runs, not when it is queued: the window may have been closed, or
      // never opened, by then.
      if (SdlWindow* w = Find(id)) {
        SDL_SetWindowPosition(w->window, x, y);
        SDL_SetWindowSize(w->window, width, height);
      }
    });
  }
  void WindowShown(uintptr_t id, bool visible) override {
    Request([=, this] {
      if (SdlWindow* w = Find(id)) visible ? SDL_ShowWindow(w->window) : SDL_HideWindow(w->window);
    });
  }
  void TitleChanged(uintptr_t id, const std::string& title) override {
    Request([=, this] {
      if (SdlWindow* w = Find(id)) SDL_SetWindowTitle(w->window, title.c_str());
    });
  }
  bool SetFullscreen(uintptr_t id, bool on) override {
    Request([=, this] {
      if (SdlWindow* w = Find(id)) SDL_SetWindowFullscreen(w->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    });
    // Reports that the request was taken, not its outcome, which may come later on the UI thread.
    return true;
  }

  void Wake() override {
    // A burst of wakes pushes one event until PresentDirty clears the flag. A caller must queue
    // its request or set its dirty flag before calling this, or the pass that clears the flag
    // could miss the work.
    if (m_wakePending.exchange(true)) return;
    SDL_Event event{};
    event.type = m_wakeEvent;
    SDL_PushEvent(&event);
  }

  // Runs queued work and presents before waiting, so that neither sits out the timeout, then does
  // both again for whatever the wait brought in.
  void Pump(int timeoutMs, std::vector<UiEvent>* events) override {
    RunRequests();
    int waitMs = std::max(timeoutMs, 0);
    if (const auto heldBack = PresentDirty()) {
      // Rounds up so that the wait does not end just before the window is due: 6.7 ms left becomes
      // 7, where 6 would wake to find it still held back.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*heldBack).count();
      waitMs = std::min(waitMs, static_cast<int>(ms));
    }
    SDL_Event event;
    bool got = SDL_WaitEventTimeout(&event, waitMs) != 0;
    // Empties SDL's queue in one go, so many input events cost one present and not one each.
    while (got) {
      Translate(event, events);
      got = SDL_PollEvent(&event) != 0;
    }
    RunRequests();
    PresentDirty();
  }

  // Draws the window afresh, whatever its dirty flag or interval says, and reads that drawing
  // back. Works only on the UI thread; elsewhere it returns false.
  bool ReadPresented(uintptr_t id, uint32_t* pixels, int width, int height) override {
    if (std::this_thread::get_id() != m_uiThread) return false;
    // Lets a window whose creation is still queued open first, so that Find can see it.
    RunRequests();
    auto top = WindowTree::Get().TopOf(id);
    SdlWindow* w = Find(id);
    if (!top || !w || !pixels || width <= 0 || height <= 0) return false;
    Render(*w, *top);
    int outW = 0;
    int outH = 0;
    SDL_GetRendererOutputSize(w->renderer, &outW, &outH);
    // The caller's buffer may be larger than the renderer's output; the part outside it stays 0.
    std::fill_n(pixels, static_cast<size_t>(width) * height, 0u);
    SDL_Rect area{0, 0, std::min(width, outW), std::min(height, outH)};
    const bool ok = area.w > 0 && area.h > 0 &&
                    SDL_RenderReadPixels(w->renderer, &area, SDL_PIXELFORMAT_RGB888, pixels, width * 4) == 0;
    // The read comes before this because SDL does not keep the back buffer's contents after a
    // present. Render has already counted this drawing as presented.
    SDL_RenderPresent(w->renderer);
    return ok;
  }

  void Stop() override {
    // Runs what is still queued first, so that a window opened by a late request is closed below
    // too.
    RunRequests();
    while (!m_windows.empty()) Close(m_windows.begin()->first);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

 private:
  // Queues the action, then either runs the queue or wakes the UI thread to do so. On the UI
  // thread the whole queue runs, not just this action, so requests already waiting from other
  // threads go ahead of it.
  void Request(std::function<void()> action) {
    {
      std::lock_guard<std::mutex> g(m_requestMutex);
      m_requests.push_back(std::move(action));
    }
    if (std::this_thread::get_id() == m_uiThread) {
      RunRequests();
    } else {
      Wake();
    }
  }

  void RunRequests() {
    std::vector<std::function<void()>> requests;
    {
      std::lock_guard<std::mutex> g(m_requestMutex);
      // The actions run from a local list with the mutex free. An action that calls Request again
      // would otherwise deadlock on it.
      requests.swap(m_requests);
    }
    for (auto& request : requests) request();
  }

  SdlWindow* Find(uintptr_t id) {
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : &it->second;
  }

  void Open(uintptr_t id, const std::string& title, int width, int height) {
    // The size it has now: the program may have resized it before the UI thread saw it.
    if (!WindowTree::Get().ClientSize(id, &width, &height)) return;  // already destroyed
    SdlWindow w;
    w.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                SDL_WINDOW_RESIZABLE);
    if (!w.window) {
      std::fprintf(stderr, "window layer: SDL window: %s\n", SDL_GetError());
      return;
    }
    w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    // Falls back to SDL's software renderer when the default choice cannot be created.
    if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    if (!w.renderer) {
      std::fprintf(stderr, "window layer: SDL renderer: %s\n", SDL_GetError());
      SDL_DestroyWindow(w.window);
      return;
    }
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(w.window, &x, &y);
    // SDL chose the position, so the tree learns it from here.
    WindowTree::Get().Move(id, x, y, width, height);
    // Entered in both maps only once window and renderer exist, so code that finds an SdlWindow
    // need not test either pointer.
    m_bySdlId[SDL_GetWindowID(w.window)] = id;
    m_windows[id] = w;
    MarkDirty(id);
  }

  // Textures go before the renderer that owns them, and the SDL id is read while the window still
  // exists. An unknown id is ignored, which covers windows that failed to open.
  void Close(uintptr_t id) {
    SdlWindow* w = Find(id);
    if (!w) return;
    for (auto& [source, layer] : w->layers) SDL_DestroyTexture(layer.texture);
    if (w->frame) SDL_DestroyTexture(w->frame);
    SDL_DestroyRenderer(w->renderer);
    m_bySdlId.erase(SDL_GetWindowID(w->window));
    SDL_DestroyWindow(w->window);
    m_windows.erase(id);
  }

  // Presents the dirty windows whose interval has passed; for those held back, the time until
  // the first may present.
  std::optional<Clock::duration> PresentDirty() {
    // Cleared before the dirty flags are read: a Wake from here on pushes a new event, and one
    // skipped earlier has its dirty flag seen below.
    m_wakePending = false;
    std::optional<Clock::duration> heldBack;
    const auto now = Clock::now();
    for (auto& [id, w] : m_windows) {
      auto top = WindowTree::Get().TopOf(id);
      if (!top || !top->dirty.load()) continue;
      const auto due = w.lastPresent + m_presentInterval;
      if (now < due) {
        // Keeps the shortest remaining time over all windows held back. Their dirty flags stay
        // set, so a later pass presents them.
        heldBack = std::min(heldBack.value_or(due - now), due - now);
        continue;
      }
      // Cleared before drawing, so a change that arrives during Render asks for another present.
      top->dirty = false;
      Render(w, *top);
      SDL_RenderPresent(w.renderer);
      // `now` was taken before the loop, so the time spent drawing counts towards the interval.
      w.lastPresent = now;
    }
    return heldBack;
  }

  // Draws the framebuffer and the video layers into the renderer's back buffer.
  void Render(SdlWindow& w, TopLevel& top) {
    std::vector<VideoLayer> layers;
    int width = 0;
    int height = 0;
    {
      // The mutex covers the framebuffer upload and the copying of the layer list. The drawing
      // below works on the copies, so threads that draw into the window are not held up by it.
      std::lock_guard<std::mutex> g(top.mutex);
      width = top.width;
      height = top.height;
      bool upload = top.pixelsChanged;
      // A streaming texture has a fixed size, so a resized window needs a new one, and with it a
      // full upload even if pixelsChanged is false.
      if (!w.frame || w.frameWidth != width || w.frameHeight != height) {
        if (w.frame) SDL_DestroyTexture(w.frame);
        w.frame = width > 0 && height > 0 ? SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888,
                                                              SDL_TEXTUREACCESS_STREAMING, width, height)
                                          : nullptr;
        w.frameWidth = width;
        w.frameHeight = height;
        upload = true;
      }
      // Video pictures alone leave the framebuffer as the texture already has it.
      if (w.frame && upload) {
        SDL_UpdateTexture(w.frame, nullptr, top.pixels.data(), width * 4);
        top.pixelsChanged = false;
      }
      layers = top.ShownLayers();
      // Counted under the same lock as the copy, so the count matches the layers about to be
      // drawn.
      top.NotePresent(layers);
    }
    // Video layers hide the framebuffer under them: only the rest of it is drawn. A software
    // GL renderer otherwise spends as much on a full-window framebuffer quad as on the video.
    struct Placed {
      SDL_Texture* texture;
      RECT shown;
      RECT dest;
    };
    std::vector<Placed> placed;
    std::vector<RECT> covered;
    std::map<uint64_t, LayerTexture> kept;
    for (const VideoLayer& layer : layers) {
      // Taking textures out of w.layers leaves there just the ones no layer asked for, which are
      // destroyed at the end.
      LayerTexture texture = TakeTexture(w, layer);
      const RECT shown = Intersect(layer.clip, MakeRect(0, 0, width, height));
      if (texture.texture && !IsEmpty(shown) && !IsEmpty(layer.dest)) {
        placed.push_back({texture.texture, shown, layer.dest});
        // Only what the video really paints counts as covered. A layer without a texture adds
        // nothing, so the framebuffer shows in its place.
        covered.push_back(Intersect(shown, layer.dest));
      }
      // Kept even when the layer is fully clipped away, so that it need not be created again when
      // it reappears.
      if (texture.texture) kept[layer.source] = std::move(texture);
    }
    if (w.frame) {
      // Source and target rectangles are the same, so the framebuffer is drawn unscaled. The video
      // fills the gaps left here, which is why no clear is needed first.
      for (const RECT& part : Subtract(MakeRect(0, 0, width, height), covered)) {
        const SDL_Rect rect = ToSdl(part);
        SDL_RenderCopy(w.renderer, w.frame, &rect, &rect);
      }
    } else {
      SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
      SDL_RenderClear(w.renderer);
    }
    for (const Placed& p : placed) {
      const SDL_Rect clipRect = ToSdl(p.shown);
      const SDL_Rect destRect = ToSdl(p.dest);
      // The picture is stretched over all of dest and the clip cuts it. Shrinking dest to the clip
      // instead would squeeze the whole picture into the visible part.
      SDL_RenderSetClipRect(w.renderer, &clipRect);
      SDL_RenderCopy(w.renderer, p.texture, nullptr, &destRect);
    }
    // The clip rectangle belongs to the renderer and would otherwise cut the next frame's
    // framebuffer copies.
    SDL_RenderSetClipRect(w.renderer, nullptr);
    for (auto& [source, gone] : w.layers) SDL_DestroyTexture(gone.texture);
    w.layers = std::move(kept);
  }

  // The layer's texture with its picture uploaded, taken out of the window's cache.
  LayerTexture TakeTexture(SdlWindow& w, const VideoLayer& layer) {
    LayerTexture texture;
    auto it = w.layers.find(layer.source);
    if (it != w.layers.end()) {
      texture = std::move(it->second);
      w.layers.erase(it);
    }
    const YuvPicture& pic = *layer.picture;
    // A new picture size needs a new texture. If creating it fails, the empty result is not
    // cached, so the next Render tries again.
    if (!texture.texture || texture.width != pic.width || texture.height != pic.height) {
      if (texture.texture) SDL_DestroyTexture(texture.texture);
      texture = LayerTexture{};
      texture.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, pic.width,
                                          pic.height);
      if (!texture.texture) return texture;
      SDL_SetTextureScaleMode(texture.texture, SDL_ScaleModeLinear);
      texture.width = pic.width;
      texture.height = pic.height;
    }
    // A redraw with an unchanged picture skips the upload. Pictures are told apart by pointer, not
    // by content.
    if (texture.uploaded != layer.picture) {
      // The planes are tightly packed: a 640-wide picture has rows of 640 bytes for Y and 320 for
      // U and V.
      SDL_UpdateYUVTexture(texture.texture, nullptr, pic.Y(), pic.width, pic.U(), pic.width / 2, pic.V(),
                           pic.width / 2);
      texture.uploaded = layer.picture;
    }
    return texture;
  }

  void Translate(const SDL_Event& event, std::vector<UiEvent>* events) {
    // Its arrival has already ended Pump's wait; the work it announces is in the request queue and
    // the dirty flags.
    if (event.type == m_wakeEvent) return;
    UiEvent out;
    switch (event.type) {
      case SDL_QUIT:
        out.type = UiEvent::kQuit;
        events->push_back(out);
        return;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        out.type = event.type == SDL_KEYDOWN ? UiEvent::kKey : UiEvent::kKeyRelease;
        out.window = WindowOf(event.key.windowID);
        out.key = MapKey(event.key.keysym.sym);
        out.repeat = event.key.repeat != 0;
        // Keys that MapKey doesn't know are dropped, both on press and on release.
        if (out.key != kKeyNone) events->push_back(out);
        return;
      case SDL_MOUSEBUTTONDOWN:
        // The first press of a double click has already gone out as kMouseDown; the second, and
        // further quick ones, come as kDoubleClick.
        out.type = event.button.clicks >= 2 ? UiEvent::kDoubleClick : UiEvent::kMouseDown;
        out.window = WindowOf(event.button.windowID);
        out.x = event.button.x;
        out.y = event.button.y;
        events->push_back(out);
        return;
      case SDL_WINDOWEVENT:
        TranslateWindowEvent(event.window, events);
        return;
      default:
        return;
    }
  }

  void TranslateWindowEvent(const SDL_WindowEvent& event, std::vector<UiEvent>* events) {
    const uintptr_t id = m_bySdlId.count(event.windowID) ? m_bySdlId[event.windowID] : 0;
    // Events can still be queued for a window that has been closed; they find no id and are
    // dropped.
    if (id == 0) return;
    UiEvent out;
    out.window = HandleOf(id);
    switch (event.event) {
      case SDL_WINDOWEVENT_CLOSE:
        // Closing a window asks the program to quit, as SDL_QUIT does, but names the window.
        out.type = UiEvent::kQuit;
        events->push_back(out);
        return;
      case SDL_WINDOWEVENT_EXPOSED:
        // The window system may have lost the contents, so they are presented again though nothing
        // in them changed.
        MarkDirty(id);
        out.type = UiEvent::kExposed;
        events->push_back(out);
        return;
      case SDL_WINDOWEVENT_MOVED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (Resized(id, event.event == SDL_WINDOWEVENT_SIZE_CHANGED, &out)) events->push_back(out);
        return;
      default:
        return;
    }
  }

  // Takes the window's new place from SDL; true (with the event filled) when its size changed.
  bool Resized(uintptr_t id, bool sizeChanged, UiEvent* out) {
    SdlWindow* w = Find(id);
    auto top = WindowTree::Get().TopOf(id);
    if (!w || !top) return false;
    int x = 0, y = 0, width = 0, height = 0;
    // Asks SDL for the current place instead of using the event's numbers, so a backlog of events
    // settles on the latest one.
    SDL_GetWindowPosition(w->window, &x, &y);
    SDL_GetWindowSize(w->window, &width, &height);
    WindowTree::Get().Move(id, x, y, width, height);
    bool changed = false;
    {
      std::lock_guard<std::mutex> g(top->mutex);
      // Compared before Resize overwrites the old size. A size the top level already has, such as
      // one the program set itself, yields no kResized.
      changed = sizeChanged && (top->width != width || top->height != height);
      top->Resize(width, height);
    }
    if (!changed) return false;
    MarkDirty(id);
    out->type = UiEvent::kResized;
    out->width = width;
    out->height = height;
    return true;
  }

  HWND WindowOf(Uint32 sdlId) {
    auto it = m_bySdlId.find(sdlId);
    return it == m_bySdlId.end() ? nullptr : HandleOf(it->second);
  }

  Uint32 m_wakeEvent = 0;
  Clock::duration m_presentInterval{};
  // True from the first Wake until the next PresentDirty.
  std::atomic<bool> m_wakePending{false};
  std::thread::id m_uiThread;
  std::mutex m_requestMutex;
  // Guarded by m_requestMutex and run in the order queued.
  std::vector<std::function<void()>> m_requests;
  // UI thread only.
  std::map<uintptr_t, SdlWindow> m_windows;
  // Leads from SDL's window id to the key of m_windows. Open and Close change both maps together.
  std::map<Uint32, uintptr_t> m_bySdlId;
};

}  // namespace

std::shared_ptr<Backend> MakeSdlBackend() {
  auto backend = std::make_shared<SdlBackend>();
  // A null result tells the caller that SDL video could not start.
  if (!backend->Start()) return nullptr;
  return backend;
}

}  // namespace plat::win::detail
