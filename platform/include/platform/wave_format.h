// The shapes of the winmm wave calls shared by playback and capture: the PCM format record, the
// buffer header, result codes, flags and callback messages, with their Windows names and values.
#pragma once

#include <cstdint>

using MMRESULT = uint32_t;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Open flags: how the device reports finished buffers.
inline constexpr uint32_t CALLBACK_NULL = 0x00000000u;
inline constexpr uint32_t CALLBACK_FUNCTION = 0x00030000u;

// WAVEHDR.dwFlags.
inline constexpr uint32_t WHDR_DONE = 0x01u;
inline constexpr uint32_t WHDR_PREPARED = 0x02u;
inline constexpr uint32_t WHDR_INQUEUE = 0x10u;

struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

struct WAVEHDR {
  char* lpData = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBytesRecorded = 0;
  uintptr_t dwUser = 0;
  uint32_t dwFlags = 0;
  uint32_t dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  uintptr_t reserved = 0;
};
