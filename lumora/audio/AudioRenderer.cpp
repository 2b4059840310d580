/*
 * Copies queued PCM blocks into two wave-out headers and gives each block back to the component
 * before it. Every start command runs one pass, which opens the device if needed, fills free
 * headers and trims the queue. The device callback lowers the count of headers in use, which lets
 * a later pass write again. Stop and Reconfigure close the device first.
 */
#include "audio/AudioRenderer.h"

#include <algorithm>
#include <cstring>
#include <new>

CAudioRenderer::CAudioRenderer() {
  m_threaded = false;
  m_data.reset(new (std::nothrow) char[kHeaders * kHeaderBytes]);
}

CAudioRenderer::~CAudioRenderer() {
  {
    std::lock_guard<std::mutex> g(m_deviceLock);
    CloseDevice();
  }
  GiveBackAll();
}

int CAudioRenderer::SendCommand(int command, int parameter) {
  switch (command) {
    case kCmdStart: {
      if (State() != kStateIdle) return kMediaBadState;
      // The state stays idle, so the decoder can send this command again and again, one pass each
      // time.
      Process();
      return kMediaOk;
    }
    case kCmdStop: {
      {
        std::lock_guard<std::mutex> g(m_deviceLock);
        CloseDevice();
      }
      GiveBackAll();
      return CMediaComponent::SendCommand(command, parameter);
    }
    case kCmdReset:
      GiveBackAll();
      return kMediaOk;
    default:
      return CMediaComponent::SendCommand(command, parameter);
  }
}

void CAudioRenderer::Reconfigure(int channels, int rate) {
  std::lock_guard<std::mutex> g(m_deviceLock);
  CloseDevice();
  m_format = PcmFormat{rate, channels};
  OpenDevice();
}

void CAudioRenderer::Process() {
  std::lock_guard<std::mutex> g(m_deviceLock);
  if (m_device == nullptr && !m_openFailed) OpenDevice();
  // Runs without a device too, so that the queue is still trimmed to kMaxWaiting.
  WriteWaiting();
}

void CAudioRenderer::OpenDevice() {
  if (m_data == nullptr) return;
  WAVEFORMATEX format;
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<uint16_t>(m_format.channels);
  format.nSamplesPerSec = static_cast<uint32_t>(m_format.rate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<uint16_t>(m_format.channels * 2);
  format.nAvgBytesPerSec = static_cast<uint32_t>(m_format.rate * m_format.channels * 2);
  format.cbSize = 0;
  // Without a device the renderer keeps running and every block is dropped.
  m_openFailed = waveOutOpen(&m_device, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(&DeviceCallback),
                             reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR;
  for (int i = 0; i < kHeaders; ++i) {
    m_headers[i] = WAVEHDR{};
    m_headers[i].lpData = m_data.get() + i * kHeaderBytes;
    m_headers[i].dwBufferLength = kHeaderBytes;
    waveOutPrepareHeader(m_device, &m_headers[i], sizeof(WAVEHDR));
  }
  {
    std::lock_guard<std::mutex> q(m_queuedLock);
    m_queued = 0;
  }
  m_next = 0;
  m_counts.open = m_device != nullptr;
}

void CAudioRenderer::CloseDevice() {
  // Cleared before the early return, so the next open is tried even when the last one failed and
  // left no device.
  m_openFailed = false;
  if (m_device == nullptr) return;
  // Headers still playing are finished first, or they could not be unprepared.
  waveOutReset(m_device);
  for (WAVEHDR& header : m_headers) waveOutUnprepareHeader(m_device, &header, sizeof(WAVEHDR));
  waveOutClose(m_device);
  m_device = nullptr;
  m_counts.open = false;
}

void CAudioRenderer::WriteWaiting() {
  while (m_device != nullptr && QueuedAtDevice() < kHeaders) {
    MediaBuffer* block = m_inQueue.Get();
    if (block == nullptr) break;
    WAVEHDR& header = m_headers[m_next];
    const uint32_t bytes = std::min(block->length, kHeaderBytes);
    std::memcpy(header.lpData, block->data, bytes);
    header.dwBufferLength = bytes;
    // The PCM is now in the header's own memory, so the block can go back before the device has
    // played it.
    GiveBack(block);
    waveOutWrite(m_device, &header, sizeof(WAVEHDR));
    {
      std::lock_guard<std::mutex> q(m_queuedLock);
      ++m_queued;
    }
    ++m_counts.written;
    // The headers are used in turn, 0, 1, 0, so when one is free it is the one written longest
    // ago.
    m_next ^= 1;
  }
  if (m_inQueue.Count() > 0) {
    // Counts passes in a row that leave blocks waiting: the 11th drops one block and starts the
    // count again.
    if (++m_backlog > kBacklogLimit) {
      DropBlock();
      m_backlog = 0;
    }
  } else {
    m_backlog = 0;
  }
  while (m_inQueue.Count() > kMaxWaiting) DropBlock();
}

void CAudioRenderer::DropBlock() {
  if (MediaBuffer* block = m_inQueue.Get()) {
    ++m_counts.dropped;
    GiveBack(block);
  }
}

void CAudioRenderer::DeviceCallback(HWAVEOUT /*device*/, uint32_t message, uintptr_t instance,
                                    uintptr_t /*param1*/, uintptr_t /*param2*/) {
  if (message != WOM_DONE) return;
  auto* self = reinterpret_cast<CAudioRenderer*>(instance);
  // Takes only m_queuedLock. CloseDevice runs under m_deviceLock, and its waveOutReset can report
  // headers as done; waiting for m_deviceLock here could then block both sides.
  std::lock_guard<std::mutex> q(self->m_queuedLock);
  --self->m_queued;
}

int CAudioRenderer::QueuedAtDevice() {
  std::lock_guard<std::mutex> q(m_queuedLock);
  return m_queued;
}

void CAudioRenderer::GiveBack(MediaBuffer* block) {
  if (m_prev != nullptr) m_prev->ReturnBuffer(block);
}

void CAudioRenderer::GiveBackAll() {
  while (MediaBuffer* block = m_inQueue.Get()) GiveBack(block);
}

CAudioRenderer::Counts CAudioRenderer::GetCounts() {
  std::lock_guard<std::mutex> g(m_deviceLock);
  Counts c = m_counts;
  // Filled in here because m_counts does not track it. m_deviceLock is taken before m_queuedLock,
  // the order WriteWaiting uses too.
  c.queuedAtDevice = QueuedAtDevice();
  return c;
}

PcmFormat CAudioRenderer::Format() {
  std::lock_guard<std::mutex> g(m_deviceLock);
  return m_format;
}
