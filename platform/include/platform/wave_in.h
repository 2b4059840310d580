// Stands in for winmm wave-in: the waveIn* calls with a function callback, over SDL2 audio
// capture. Headers the caller adds are filled in order; each full one (or the partly filled
// one when input stops) goes back through the callback as WIM_DATA on the device's own
// delivery thread, never on the caller's thread. SDL's "disk" driver reads capture from the
// raw PCM file named by SDL_DISKAUDIOFILEIN, so tests need no microphone.
#pragma once

#include <cstdint>

typedef uint32_t MMRESULT;
typedef struct HWAVEIN__* HWAVEIN;

#ifndef QOR_WAVE_FORMAT_TYPES
#define QOR_WAVE_FORMAT_TYPES
// Shared with wave-out: the format and the buffer header keep the Windows field names.
struct WAVEFORMATEX {
  uint16_t wFormatTag;  // WAVE_FORMAT_PCM
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;  // 8 or 16
  uint16_t cbSize;
};

struct WAVEHDR {
  char* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;  // WHDR_*
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr uint32_t CALLBACK_NULL = 0x00000000;
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000;

constexpr uint32_t WHDR_DONE = 0x00000001;
constexpr uint32_t WHDR_PREPARED = 0x00000002;
constexpr uint32_t WHDR_INQUEUE = 0x00000010;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
#endif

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
