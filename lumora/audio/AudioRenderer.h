// The audio renderer after the audio decoder: plays PCM blocks through wave-out with two
// alternating device buffers. It has no thread; the decoder's tick runs it. Blocks that wait
// too long are dropped rather than delayed further: at most 2 are at the device and 3 wait.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/AudioCodec.h"
#include "components/MediaComponent.h"
#include "platform/wave_out.h"

class CAudioRenderer : public CMediaComponent {
 public:
  static constexpr uint32_t kHeaderBytes = 98304;
  static constexpr int kHeaders = 2;
  static constexpr int kMaxWaiting = 3;
  static constexpr int kBacklogLimit = 10;

  CAudioRenderer();
  ~CAudioRenderer() override;

  int SendCommand(int command, int parameter) override;
  void Process() override;  // one pass of device writes

  // Closes the device, takes the format and opens the device again.
  void Reconfigure(int channels, int rate);

  // Observers.
  struct Counts {
    uint64_t written = 0;  // blocks written to the device
    uint64_t dropped = 0;  // blocks given back unplayed
    bool open = false;
    int queuedAtDevice = 0;
  };
  Counts GetCounts();
  PcmFormat Format();

 private:
  static void DeviceCallback(HWAVEOUT device, uint32_t message, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);
  // Under m_deviceLock.
  void OpenDevice();
  void CloseDevice();
  void WriteWaiting();
  void DropBlock();
  void GiveBack(MediaBuffer* block);
  void GiveBackAll();
  int QueuedAtDevice();

  std::mutex m_deviceLock;  // the device, its headers and the format
  HWAVEOUT m_device = nullptr;
  // A device that could not be opened is not asked for again on every run, only after a stop
  // or a new format.
  bool m_openFailed = false;
  std::unique_ptr<char[]> m_data;
  WAVEHDR m_headers[kHeaders];
  int m_next = 0;
  PcmFormat m_format;
  int m_backlog = 0;
  Counts m_counts;

  std::mutex m_queuedLock;
  int m_queued = 0;  // headers at the device
};
