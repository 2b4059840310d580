// Windows of the window layer. A top-level window owns a software framebuffer (32-bit
// 0x00RRGGBB pixels); child windows are rectangles in it. Drawing from any thread goes to the
// framebuffer under the window's lock; the UI thread presents it with SDL2, or, headless, it
// stays in memory and can be written to a PNG file. YUV pictures that the DirectDraw layer
// stretches into a window are kept as video layers and presented as YUV textures.
#pragma once

#include <cstdint>
#include <functional>

typedef struct HWND__* HWND;

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

// ---- the Win32 shapes the presentation and the display library call ----
bool IsWindowVisible(HWND wnd);  // false when it or an ancestor is hidden, or for null
HWND GetParent(HWND wnd);        // null for a top-level window
constexpr unsigned GA_ROOT = 2;
HWND GetAncestor(HWND wnd, unsigned flags);  // GA_ROOT: the top-level window
bool GetClientRect(HWND wnd, RECT* rect);    // (0, 0, width, height)
// Client coordinates of wnd to screen coordinates (the top-level window's position on the
// screen plus the offsets of every window up the chain).
bool ClientToScreen(HWND wnd, POINT* point);
bool ScreenToClient(HWND wnd, POINT* point);

namespace plat::win {

enum class Backend {
  kSdl,       // SDL2 windows (SDL_VIDEODRIVER picks x11, wayland, offscreen, ...)
  kHeadless,  // framebuffers in memory only
};

// On the thread that will be the UI thread, before windows are made (windows made without it
// are headless). False when SDL cannot start.
bool Init(Backend backend);
void Shutdown();  // destroys every window
Backend CurrentBackend();

HWND CreateTopLevel(const char* title, int width, int height);
HWND CreateChild(HWND parent, int x, int y, int width, int height);  // visible
void DestroyWindow(HWND wnd);                                          // and its children
bool MoveWindow(HWND wnd, int x, int y, int width, int height);        // a top level resizes its framebuffer
void ShowWindow(HWND wnd, bool visible);
bool SetFullscreen(HWND topLevel, bool on);
void SetTitle(HWND topLevel, const char* title);
// Asks the UI thread to present the window's top level at its next pump.
void Invalidate(HWND wnd);

enum Key : int {
  kKeyNone = 0,
  kKeyEnter = 13,
  kKeyEscape = 27,
  // printable keys are their lower-case ASCII code ('f', 'q', 's', ...)
  kKeyLeft = 0x1001,
  kKeyRight,
  kKeyUp,
  kKeyDown,
};

struct UiEvent {
  enum Type { kKey, kKeyRelease, kMouseDown, kDoubleClick, kResized, kExposed, kQuit } type = kQuit;
  HWND window = nullptr;  // the top-level window
  int key = kKeyNone;     // kKey, kKeyRelease
  bool repeat = false;    // kKey: the key is held down and auto-repeats
  int x = 0;              // kMouseDown, kDoubleClick: client coordinates of the top level
  int y = 0;
  int width = 0;  // kResized: the new client size (the framebuffer already has it)
  int height = 0;
};

// UI thread only: delivers pending events to the handler, presents every invalidated top
// level, and waits at most timeoutMs for more. Returns false once a quit was delivered.
bool PumpEvents(int timeoutMs, const std::function<void(const UiEvent&)>& handler);
// How many different video pictures have been presented in the window's visible area so far
// (any thread). Presents are paced (QOR_PRESENT_HZ, default 60 a second): pictures that come
// faster than that replace each other before the screen shows them.
uint64_t PicturesPresented(HWND wnd);
// How many times the top level's picture was presented (any thread); 0 for other windows.
uint64_t PresentCount(HWND topLevel);
// Any thread: the next PumpEvents delivers this event (a kQuit ends the loop as a closed window does).
void PostUiEvent(const UiEvent& event);

// The top level's picture as the screen would show it (framebuffer with its video layers
// composited), written as an 8-bit RGB PNG; for a child window, its part of that picture.
// Any thread.
bool SavePng(HWND wnd, const char* path);
// The same picture as 0x00RRGGBB pixels, row by row; false for a window that is not top level.
bool ReadPixels(HWND topLevel, uint32_t* pixels, int width, int height);
// SDL backend, UI thread: renders the top level as it presents it and reads the result back
// from the renderer (video layers converted by SDL, not by the layer). False headless.
bool ReadPresentedPixels(HWND topLevel, uint32_t* pixels, int width, int height);

}  // namespace plat::win
