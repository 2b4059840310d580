// Wave-out over SDL2 audio: the winmm playback calls the audio renderer makes. Buffers written
// to a device are played in order; each one, once its last byte has gone to the sound card, is
// marked done and reported with WOM_DONE to the open's function callback, on a thread of the
// device's own (never inside a wave-out call). With nothing queued the device plays silence.
// SDL_AUDIODRIVER picks the driver: "dummy" plays nothing, "disk" writes what is played to
// SDL_DISKAUDIOFILE (the file starts afresh at every open).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/wave_format.h"

typedef struct HWAVEOUT__* HWAVEOUT;

// Callback messages.
inline constexpr uint32_t WOM_OPEN = 0x3BB;
inline constexpr uint32_t WOM_CLOSE = 0x3BC;
inline constexpr uint32_t WOM_DONE = 0x3BD;  // param1: the finished WAVEHDR*

typedef void (*WAVEOUTPROC)(HWAVEOUT device, uint32_t message, uintptr_t instance, uintptr_t param1,
                            uintptr_t param2);

// deviceId: WAVE_MAPPER or 0 (the default device). format: 8- or 16-bit PCM, 1..8 channels.
// flags: CALLBACK_FUNCTION with callback a WAVEOUTPROC, or CALLBACK_NULL.
MMRESULT waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize);
// WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize);
// WAVERR_UNPREPARED for a header not prepared; WAVERR_STILLPLAYING for one already queued.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize);
// Stops playing; every queued header is marked done and reported.
MMRESULT waveOutReset(HWAVEOUT device);
// WAVERR_STILLPLAYING while headers are queued. Returns once every callback has been made.
MMRESULT waveOutClose(HWAVEOUT device);

namespace plat {

// Called with the format of every device opened from now on; an empty function removes it.
void SetWaveOutOpenObserver(std::function<void(const WAVEFORMATEX&)> observer);

// While set, devices take no data (headers stay queued, none finishes); clearing it lets every
// device play. For tests that need the device's buffers busy.
void SetWaveOutHeldForTest(bool held);

}  // namespace plat
