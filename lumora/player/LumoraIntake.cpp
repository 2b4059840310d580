// The packet entry for live media: bandwidth accounting and hand-over to the receiver.
#include <cstring>

#include "components/BufferPool.h"
#include "components/ResultCodes.h"
#include "log/PlayerLog.h"
#include "platform/os.h"
#include "player/EngineState.h"
#include "lumora/Lumora.h"
#include "receiver/StreamReceiver.h"

namespace {

constexpr uint32_t kBandwidthIntervalMs = 5000;

}  // namespace

// Returns -2 for bad or oversized input, -3 without a receiver and -5 when no buffer is free or
// the receiver refuses it. The bytes are counted before these later checks, so dropped packets add
// to the bandwidth too.
int CLumora::PutRTPStreamData(unsigned char* data, int len) {
  if (data == nullptr || len <= 0) return -2;
  engine::EngineState& s = engine::State();
  const uint32_t now = plat::TickCount32();
  // A start of 0 means that no interval is running yet.
  if (s.bandwidthStart[m_index] == 0) s.bandwidthStart[m_index] = now;
  s.bandwidthBytes[m_index] += static_cast<uint32_t>(len);
  // Unsigned subtraction survives the wrap of the tick counter: start 0xFFFFFF00 and now 5000 give
  // 5256.
  const uint32_t elapsed = now - s.bandwidthStart[m_index];
  if (elapsed > kBandwidthIntervalMs) {
    // Bytes per second: 640000 bytes in 5120 ms give 125000.
    float bandwidth = static_cast<float>(s.bandwidthBytes[m_index]) / (static_cast<float>(elapsed) * 0.001f);
    Raise(MP_EVENT_BANDWIDTH, &bandwidth);
    PlayerLogWrite(0, "Channel %d, Bindwidth = %f", m_index, bandwidth);
    s.bandwidthBytes[m_index] = 0;
    s.bandwidthStart[m_index] = now;
  }

  // Packets arrive in pool buffers; a longer one than a buffer holds is not a media packet.
  if (static_cast<uint32_t>(len) > m_pool->BufferSize()) {
    PlayerLogWrite(4, "Drop rtp data, length = %d", len);
    return -2;
  }
  MediaBuffer* buffer = m_pool->Take();
  if (buffer == nullptr) return -5;
  std::memcpy(buffer->data, data, static_cast<size_t>(len));
  buffer->length = static_cast<uint32_t>(len);
  buffer->refCount = 0;

  CStreamReceiver* receiver = m_receiver.load();
  if (receiver == nullptr) {
    // Unload detaches the receiver while packets may still arrive; the buffer must go back or the
    // pool loses it.
    m_pool->GiveBack(buffer);
    return -3;
  }
  if (receiver->EmptyThisBuffer(buffer) != kMediaOk) {
    PlayerLogWrite(2, "Maybe lost fill rtp data length = %d", len);
    m_pool->GiveBack(buffer);
    return -5;
  }
  return 0;
}
