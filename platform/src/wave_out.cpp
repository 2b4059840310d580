/*
 * Plays caller-owned wave headers through SDL2 behind the waveOut functions. waveOutWrite queues a
 * header, SDL's audio thread copies its bytes out and moves it to a finished list, and a notifier
 * thread per device reports it to the caller's callback. The device lock guards both lists, while
 * a global lock guards the set of open handles, against which each call checks its handle first. A
 * header must be prepared before it is written, and closing is refused while headers are queued;
 * waveOutReset empties the queue.
 */
#include "platform/wave_out.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

struct HWAVEOUT__ {
  SDL_AudioDeviceID id = 0;
  WAVEOUTPROC proc = nullptr;
  uintptr_t instance = 0;
  uint8_t silence = 0;

  // Shared with SDL's audio thread and the notifier.
  std::mutex lock;
  // Headers stay owned by the caller; the device holds pointers only, so a header and its data
  // must outlive its time in this queue and in finished.
  std::deque<WAVEHDR*> queued;
  size_t playedOfFront = 0;  // bytes of queued.front() already played
  // Done but not yet reported; filled by the audio thread, waveOutReset and zero-length writes,
  // emptied by the notifier.
  std::vector<WAVEHDR*> finished;
  bool closing = false;
  std::condition_variable wake;
  std::thread notifier;
};

namespace {

std::mutex g_lock;  // the observer, the hold switch and the open devices
std::function<void(const WAVEFORMATEX&)> g_openObserver;
// While set, newly opened devices stay paused, so what is written to them remains queued.
bool g_held = false;
std::set<HWAVEOUT> g_devices;

bool ValidFormat(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
         f.nChannels >= 1 && f.nChannels <= 8 && f.nSamplesPerSec > 0 &&
         f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// About 20 ms of sample frames, as SDL wants it: a power of two.
uint16_t DeviceSamples(uint32_t rate) {
  // At 44100 Hz the goal is 882 frames, so doubling stops at 1024; at 8000 Hz it is 160, giving
  // 256. The cap is 8192.
  uint32_t samples = 64;
  while (samples < rate / 50 && samples < 8192) samples *= 2;
  return static_cast<uint16_t>(samples);
}

// SDL's audio thread: the queued headers in order, silence when they run out.
void FillFromQueue(void* user, Uint8* stream, int length) {
  auto* device = static_cast<HWAVEOUT>(user);
  size_t filled = 0;
  const size_t wanted = static_cast<size_t>(length);
  bool anyFinished = false;
  {
    std::lock_guard<std::mutex> g(device->lock);
    while (filled < wanted && !device->queued.empty()) {
      WAVEHDR* header = device->queued.front();
      const size_t left = header->dwBufferLength - device->playedOfFront;
      // One callback may span headers, and one header several callbacks. With 4096 bytes wanted
      // and headers of 3000 and 5000, the first is finished and 1096 bytes of the second are
      // copied, which playedOfFront remembers for the next call.
      const size_t n = std::min(left, wanted - filled);
      std::memcpy(stream + filled, header->lpData + device->playedOfFront, n);
      filled += n;
      device->playedOfFront += n;
      if (device->playedOfFront == header->dwBufferLength) {
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        device->finished.push_back(header);
        device->queued.pop_front();
        device->playedOfFront = 0;
        anyFinished = true;
      }
    }
  }
  // SDL2 does not clear the buffer beforehand, so the unfilled rest must be written here.
  if (filled < wanted) std::memset(stream + filled, device->silence, wanted - filled);
  if (anyFinished) device->wake.notify_one();
}

// Reports finished headers outside every lock, in the order they finished.
void NotifyLoop(HWAVEOUT device) {
  std::unique_lock<std::mutex> lock(device->lock);
  for (;;) {
    device->wake.wait(lock, [device] { return device->closing || !device->finished.empty(); });
    std::vector<WAVEHDR*> done;
    // Taking the whole batch lets the callbacks run unlocked, so one may write its header again at
    // once.
    done.swap(device->finished);
    // Read under the same lock as the swap. If closing is set during the callbacks, this copy is
    // still false and the loop goes round once more, so nothing finished is left unreported.
    const bool closing = device->closing;
    lock.unlock();
    if (device->proc != nullptr) {
      for (WAVEHDR* header : done)
        device->proc(device, WOM_DONE, device->instance, reinterpret_cast<uintptr_t>(header), 0);
    }
    lock.lock();
    if (closing && device->finished.empty()) return;
  }
}

bool IsOpen(HWAVEOUT device) {
  std::lock_guard<std::mutex> g(g_lock);
  return device != nullptr && g_devices.count(device) != 0;
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t deviceId, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags) {
  if (out == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  if (flags != CALLBACK_FUNCTION && flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (!ValidFormat(*format)) return WAVERR_BADFORMAT;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return MMSYSERR_NODRIVER;

  auto* device = new (std::nothrow) HWAVEOUT__;
  if (device == nullptr) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_NOMEM;
  }
  device->proc = flags == CALLBACK_FUNCTION ? reinterpret_cast<WAVEOUTPROC>(callback) : nullptr;
  device->instance = instance;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format->nSamplesPerSec);
  want.format = format->wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
  // Cannot truncate: ValidFormat has limited the channels to 8.
  want.channels = static_cast<Uint8>(format->nChannels);
  want.samples = DeviceSamples(format->nSamplesPerSec);
  want.callback = FillFromQueue;
  want.userdata = device;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  device->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->id == 0) {
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_ERROR;
  }
  // SDL opens devices paused, so this is set before FillFromQueue first needs it. The value
  // depends on the format: unsigned 8-bit samples rest at 128, not 0.
  device->silence = have.silence;
  device->notifier = std::thread(NotifyLoop, device);

  std::function<void(const WAVEFORMATEX&)> observer;
  bool held;
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_devices.insert(device);
    // Copied so that the observer runs without g_lock held and may itself use functions that take
    // it.
    observer = g_openObserver;
    held = g_held;
  }
  if (observer) observer(*format);
  // WOM_OPEN comes before the device is unpaused here, and before *out is set; a callback has to
  // take the handle from its argument.
  if (device->proc != nullptr) device->proc(device, WOM_OPEN, instance, 0, 0);
  if (!held) SDL_PauseAudioDevice(device->id, 0);
  *out = device;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || headerSize < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || headerSize < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> g(device->lock);
  // WHDR_INQUEUE is cleared when a header finishes, not when it is reported, so this can succeed
  // before its WOM_DONE arrives.
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || headerSize < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  {
    std::lock_guard<std::mutex> g(device->lock);
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    // Refusing a queued header keeps each one in the queue at most once; its flags and place could
    // not describe two entries.
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (header->dwBufferLength == 0) {
      header->dwFlags |= WHDR_DONE;
      // Nothing to play, so it skips the audio thread and is reported even while the device is
      // paused. Its WOM_DONE may come before those of headers still queued.
      device->finished.push_back(header);
    } else {
      header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
      device->queued.push_back(header);
      return MMSYSERR_NOERROR;
    }
  }
  device->wake.notify_one();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  // SDL's lock first: the audio thread takes the device lock inside it.
  SDL_LockAudioDevice(device->id);
  {
    std::lock_guard<std::mutex> g(device->lock);
    // The partly played front header is handed back too, marked done like the rest, in queue
    // order.
    for (WAVEHDR* header : device->queued) {
      header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
      device->finished.push_back(header);
    }
    device->queued.clear();
    // The offset belongs to the old front header; left as it was, the next one written would start
    // in its middle.
    device->playedOfFront = 0;
  }
  SDL_UnlockAudioDevice(device->id);
  device->wake.notify_one();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (device == nullptr || g_devices.count(device) == 0) return MMSYSERR_INVALHANDLE;
    // The lock order is g_lock, then the device lock. Checking the queue and removing the handle
    // in one step means that of two closing threads only one gets past this block.
    std::lock_guard<std::mutex> d(device->lock);
    if (!device->queued.empty()) return WAVERR_STILLPLAYING;
    g_devices.erase(device);
  }
  SDL_CloseAudioDevice(device->id);  // returns once SDL's audio thread has ended
  {
    std::lock_guard<std::mutex> g(device->lock);
    // Set after SDL has closed, when the audio thread can add no more finished headers.
    device->closing = true;
  }
  device->wake.notify_one();
  // The notifier reports what is still finished before it ends, so WOM_CLOSE is the last message
  // and the device can then be deleted.
  device->notifier.join();
  if (device->proc != nullptr) device->proc(device, WOM_CLOSE, device->instance, 0, 0);
  delete device;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return MMSYSERR_NOERROR;
}

namespace plat {

// Called on the opening thread for each successful open, before WOM_OPEN; an empty function turns
// it off.
void SetWaveOutOpenObserver(std::function<void(const WAVEFORMATEX&)> observer) {
  std::lock_guard<std::mutex> g(g_lock);
  g_openObserver = std::move(observer);
}

// Holding does not pause devices that are already playing; releasing starts every open one.
void SetWaveOutHeldForTest(bool held) {
  std::vector<SDL_AudioDeviceID> release;
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_held = held;
    if (!held) {
      for (HWAVEOUT device : g_devices) release.push_back(device->id);
    }
  }
  // The ids were copied so that SDL is called without g_lock held.
  for (SDL_AudioDeviceID id : release) SDL_PauseAudioDevice(id, 0);
}

}  // namespace plat
