// How top-level windows reach the screen. Window changes may come from any thread; a backend
// that has to act on the UI thread queues them and acts at the next pump.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

namespace plat::win::detail {

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void WindowCreated(uintptr_t id, const std::string& title, int width, int height) = 0;
  virtual void WindowDestroyed(uintptr_t id) = 0;
  virtual void WindowPlaced(uintptr_t id, int x, int y, int width, int height) = 0;  // by the program
  virtual void WindowShown(uintptr_t id, bool visible) = 0;
  virtual void TitleChanged(uintptr_t id, const std::string& title) = 0;
  virtual bool SetFullscreen(uintptr_t id, bool on) = 0;
  // Any thread: a window is dirty or an event was posted; the pump should not sleep.
  virtual void Wake() = 0;
  // UI thread: presents dirty windows, waits up to timeoutMs for input, appends what came.
  virtual void Pump(int timeoutMs, std::vector<UiEvent>* events) = 0;
  virtual bool ReadPresented(uintptr_t id, uint32_t* pixels, int width, int height) = 0;
  virtual void Stop() = 0;  // UI thread: every window goes
};

std::shared_ptr<Backend> MakeHeadlessBackend();
// Null when SDL's video cannot start.
std::shared_ptr<Backend> MakeSdlBackend();

// The backend windows report to; headless until Init says otherwise.
std::shared_ptr<Backend> ActiveBackend();
// Marks the window's top level for presenting and wakes the UI thread.
void MarkDirty(uintptr_t anyWindow);

// The screen the windows sit on (the desktop size under SDL, 1920 x 1080 headless).
void SetScreenSize(int width, int height);
void GetScreenSize(int* width, int* height);

}  // namespace plat::win::detail
