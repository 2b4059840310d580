// Wave-in over SDL2 capture. SDL calls FillFromCapture on its audio thread; filled headers are
// handed to the caller's callback by a delivery thread of the device, so the callback may add
// the header back at once without meeting SDL's device lock.
#include "platform/wave_in.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

struct HWAVEIN__ {
  SDL_AudioDeviceID sdl = 0;
  LPWAVEINPROC proc = nullptr;
  uintptr_t instance = 0;

  std::mutex lock;  // guards everything below
  std::condition_variable wake;
  std::deque<WAVEHDR*> queued;  // to be filled, front first
  std::deque<WAVEHDR*> filled;  // waiting for the callback
  bool capturing = false;
  bool closing = false;
  std::thread delivery;
};

namespace {

std::mutex gHandlesLock;
// Never destroyed: a device may still be closed while the process ends.
std::set<HWAVEIN>& LiveHandles() {
  static auto* handles = new std::set<HWAVEIN>;
  return *handles;
}

bool IsLive(HWAVEIN device) {
  std::lock_guard<std::mutex> g(gHandlesLock);
  return device != nullptr && LiveHandles().count(device) != 0;
}

void Notify(HWAVEIN device, uint32_t message, uintptr_t param1) {
  if (device->proc != nullptr) device->proc(device, message, device->instance, param1, 0);
}

// Under device->lock.
void MarkFilled(HWAVEIN device, WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  device->filled.push_back(header);
  device->wake.notify_all();
}

void FillFromCapture(void* user, Uint8* stream, int len) {
  auto* device = static_cast<HWAVEIN>(user);
  std::lock_guard<std::mutex> g(device->lock);
  // A period SDL read just before input stopped is not recorded.
  if (!device->capturing) return;
  while (len > 0 && !device->queued.empty()) {
    WAVEHDR* header = device->queued.front();
    const uint32_t room = header->dwBufferLength - header->dwBytesRecorded;
    const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(len));
    std::memcpy(header->lpData + header->dwBytesRecorded, stream, n);
    header->dwBytesRecorded += n;
    stream += n;
    len -= static_cast<int>(n);
    if (header->dwBytesRecorded == header->dwBufferLength) {
      device->queued.pop_front();
      MarkFilled(device, header);
    }
  }
  // With no header queued the input is lost, as with a device that has no buffer.
}

void Deliver(HWAVEIN device) {
  std::unique_lock<std::mutex> g(device->lock);
  for (;;) {
    device->wake.wait(g, [device] { return device->closing || !device->filled.empty(); });
    if (device->filled.empty()) return;  // closing and nothing left to hand back
    WAVEHDR* header = device->filled.front();
    device->filled.pop_front();
    g.unlock();
    Notify(device, WIM_DATA, reinterpret_cast<uintptr_t>(header));
    g.lock();
  }
}

bool ValidFormat(const WAVEFORMATEX* f) {
  return f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec > 0 &&
         f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

// About 20 ms per SDL period, a power of two.
Uint16 PeriodSamples(uint32_t rate) {
  Uint16 samples = 64;
  while (samples < 4096 && samples < rate / 50) samples = static_cast<Uint16>(samples * 2);
  return samples;
}

// Stops SDL calling FillFromCapture; returns with no fill running.
void PauseCapture(HWAVEIN device) {
  SDL_PauseAudioDevice(device->sdl, 1);
  SDL_LockAudioDevice(device->sdl);
  SDL_UnlockAudioDevice(device->sdl);
}

}  // namespace

MMRESULT waveInOpen(HWAVEIN* out, uint32_t deviceId, const WAVEFORMATEX* format, uintptr_t callback,
                    uintptr_t instance, uint32_t flags) {
  if (out == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  if (flags != CALLBACK_FUNCTION && flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (!ValidFormat(format)) return WAVERR_BADFORMAT;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return MMSYSERR_NODRIVER;

  const char* name = nullptr;  // the default capture device
  if (deviceId != WAVE_MAPPER) {
    if (deviceId >= static_cast<uint32_t>(std::max(SDL_GetNumAudioDevices(1), 1))) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return MMSYSERR_BADDEVICEID;
    }
    name = SDL_GetAudioDeviceName(static_cast<int>(deviceId), 1);
  }

  auto* device = new HWAVEIN__;
  device->proc = flags == CALLBACK_FUNCTION ? reinterpret_cast<LPWAVEINPROC>(callback) : nullptr;
  device->instance = instance;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format->nSamplesPerSec);
  want.format = format->wBitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
  want.channels = static_cast<Uint8>(format->nChannels);
  want.samples = PeriodSamples(format->nSamplesPerSec);
  want.callback = &FillFromCapture;
  want.userdata = device;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts, so the bytes are always in the caller's format.
  device->sdl = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
  if (device->sdl == 0) {
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_NODRIVER;
  }
  device->delivery = std::thread(&Deliver, device);
  {
    std::lock_guard<std::mutex> g(gHandlesLock);
    LiveHandles().insert(device);
  }
  *out = device;
  Notify(device, WIM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size) {
  if (!IsLive(device)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> g(device->lock);
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size) {
  if (!IsLive(device)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> g(device->lock);
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, uint32_t size) {
  if (!IsLive(device)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR) || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> g(device->lock);
  if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->dwBytesRecorded = 0;
  device->queued.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN device) {
  if (!IsLive(device)) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> g(device->lock);
    device->capturing = true;
  }
  SDL_PauseAudioDevice(device->sdl, 0);
  return MMSYSERR_NOERROR;
}

namespace {

// Stops input and hands back the partly filled header, or with returnAll every queued one.
MMRESULT EndInput(HWAVEIN device, bool returnAll) {
  if (!IsLive(device)) return MMSYSERR_INVALHANDLE;
  PauseCapture(device);
  std::lock_guard<std::mutex> g(device->lock);
  device->capturing = false;
  while (!device->queued.empty() && (returnAll || device->queued.front()->dwBytesRecorded > 0)) {
    WAVEHDR* header = device->queued.front();
    device->queued.pop_front();
    MarkFilled(device, header);
    if (!returnAll) break;
  }
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveInStop(HWAVEIN device) {
  return EndInput(device, false);
}

MMRESULT waveInReset(HWAVEIN device) {
  return EndInput(device, true);
}

MMRESULT waveInClose(HWAVEIN device) {
  if (!IsLive(device)) return MMSYSERR_INVALHANDLE;
  // The delivery thread cannot wait for itself.
  if (device->delivery.get_id() == std::this_thread::get_id()) return MMSYSERR_ERROR;
  {
    std::lock_guard<std::mutex> g(device->lock);
    if (!device->queued.empty()) return WAVERR_STILLPLAYING;
    device->closing = true;
    device->wake.notify_all();
  }
  {
    std::lock_guard<std::mutex> g(gHandlesLock);
    LiveHandles().erase(device);
  }
  // Headers already filled are still handed back before the thread ends.
  device->delivery.join();
  SDL_CloseAudioDevice(device->sdl);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  Notify(device, WIM_CLOSE, 0);
  delete device;
  return MMSYSERR_NOERROR;
}
