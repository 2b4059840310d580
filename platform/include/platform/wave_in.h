// Stands in for winmm wave-in: the waveIn* calls with a function callback, over SDL2 audio
// capture. Headers the caller adds are filled in order; each full one (or the partly filled
// one when input stops) goes back through the callback as WIM_DATA on the device's own
// delivery thread, never on the caller's thread. SDL's "disk" driver reads capture from the
// raw PCM file named by SDL_DISKAUDIOFILEIN, so tests need no microphone.
#pragma once

#include <cstdint>

#include "platform/wave_format.h"

typedef struct HWAVEIN__* HWAVEIN;

constexpr uint32_t WIM_OPEN = 0x3BE;
constexpr uint32_t WIM_CLOSE = 0x3BF;
constexpr uint32_t WIM_DATA = 0x3C0;  // param1: the filled WAVEHDR*

// (device, message, instance given to waveInOpen, param1, param2).
typedef void (*LPWAVEINPROC)(HWAVEIN device, uint32_t message, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);

// Opens the capture device (WAVE_MAPPER or 0: the default one) for PCM in format; callback is
// an LPWAVEINPROC when flags is CALLBACK_FUNCTION. Input is stopped until waveInStart.
MMRESULT waveInOpen(HWAVEIN* device, uint32_t deviceId, const WAVEFORMATEX* format, uintptr_t callback,
                    uintptr_t instance, uint32_t flags);
// Fails with WAVERR_STILLPLAYING while headers are still queued (waveInReset returns them).
MMRESULT waveInClose(HWAVEIN device);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInStart(HWAVEIN device);
// Stops input; a partly filled header is returned, the empty ones stay queued.
MMRESULT waveInStop(HWAVEIN device);
// Stops input and returns every queued header, marked done.
MMRESULT waveInReset(HWAVEIN device);
