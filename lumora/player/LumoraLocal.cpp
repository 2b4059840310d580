// Local mode: the client feeds packets itself and may pace the release of frames.
#include <cstring>
#include <new>

#include "components/BufferPool.h"
#include "components/ResultCodes.h"
#include "lumora/Lumora.h"
#include "receiver/StreamReceiver.h"

namespace {

constexpr int kLocalLatencyMs = 50;
constexpr int kMaxPlayIntervalMs = 10000;

}  // namespace

// The mode is a set of bits. The latency is only stored here, and a receiver that already exists
// keeps its own until the next Load.
int CLumora::SetMode(MP_ENG_MODE mode) {
  m_mode = mode;
  if ((m_mode & MP_MODE_LOCAL) != 0) {
    m_latency = kLocalLatencyMs;
    m_fileSaving = false;
  }
  // Nothing is recorded from relayed or undisplayed streams.
  if ((m_mode & (MP_MODE_RELAY | MP_MODE_NOOUTPUT)) != 0) m_fileSaving = false;
  return 0;
}

// Accepts 0 to 10000 ms inclusive, in local mode only. The value is also kept so that
// CreateComponents can give it to the next receiver.
int CLumora::SetLocalVideoPlayInterval(int ms) {
  if ((m_mode & MP_MODE_LOCAL) == 0) return -2;
  if (ms < 0 || ms > kMaxPlayIntervalMs) return -2;
  if (CStreamReceiver* receiver = m_receiver.load()) receiver->SetPlayInterval(ms);
  m_localPlayInterval = ms;
  return 0;
}

int CLumora::FeedLocalVideoData(const char* data, int len) {
  if (data == nullptr || len <= 0) return -2;
  CStreamReceiver* receiver = m_receiver.load();
  if (receiver == nullptr) return -3;
  MediaBuffer* buffer = nullptr;
  // A packet that fits goes into a pool buffer; a larger one gets a buffer of its own, made just
  // for it.
  if (static_cast<uint32_t>(len) <= BufferPool::kBufferSize) {
    buffer = m_pool->Take();
  } else {
    buffer = new (std::nothrow) MediaBuffer;
    if (buffer != nullptr) {
      buffer->data = new (std::nothrow) uint8_t[static_cast<size_t>(len)];
      if (buffer->data == nullptr) {
        delete buffer;
        buffer = nullptr;
      } else {
        // EmptyBufferDone tells such a buffer from a pool one by a capacity above kBufferSize, and
        // then deletes it.
        buffer->capacity = static_cast<uint32_t>(len);
      }
    }
  }
  if (buffer == nullptr) return -5;
  std::memcpy(buffer->data, data, static_cast<size_t>(len));
  buffer->length = static_cast<uint32_t>(len);
  buffer->refCount = 0;
  if (receiver->EmptyThisBuffer(buffer) != kMediaOk) {
    // Handles both kinds of buffer, whereas a plain GiveBack would suit only those of the pool.
    EmptyBufferDone(buffer);
    return -5;
  }
  return 0;
}
