// The event gate between components and the client, and the return of input buffers.
#include "components/BufferPool.h"
#include "lumora/MediaDataRecord.h"
#include "components/ResultCodes.h"
#include "log/PlayerLog.h"
#include "player/EventGate.h"
#include "lumora/Lumora.h"

namespace gate {

int ComponentEvent(int internalEvent, void* data, void* player) {
  auto* p = static_cast<CLumora*>(player);
  if (p == nullptr) return kMediaDuplicate;
  switch (internalEvent) {
    case kInternalFps:
      return p->EventHandler(MP_EVENT_FPS, data);
    case kInternalData:
      return p->EventHandler(MP_EVENT_DATA, data);
    case kInternalQueueLow:
      return p->EventHandler(MP_EVENT_QUEUE_LOW, data);
    case kInternalQueueHigh:
      return p->EventHandler(MP_EVENT_QUEUE_HIGH, data);
    case kInternalRecord:
      // Recording is not part of this build yet; the frame is not kept.
      return kMediaOk;
    default:
      return kMediaDuplicate;
  }
}

void ComponentBufferDone(MediaBuffer* buffer, void* player) {
  if (player != nullptr) static_cast<CLumora*>(player)->EmptyBufferDone(buffer);
}

const ComponentCallbacks kComponentCallbacks = {&ComponentEvent, &ComponentBufferDone};

}  // namespace gate

void CLumora::Raise(MP_ENG_EVENT event, void* data) {
  MP_ENG_CALLBACK callback = m_callback;
  if (callback != nullptr) callback(event, m_index, data, m_user);
}

int CLumora::EventHandler(MP_ENG_EVENT event, void* data) {
  switch (event) {
    case MP_EVENT_FPS:
      Raise(event, data);
      if (data != nullptr) PlayerLogWrite(0, "Channel %d, FPS = %f", m_index, *static_cast<float*>(data));
      return 0;
    case MP_EVENT_QUEUE_LOW:
    case MP_EVENT_QUEUE_HIGH:
      if ((m_mode & MP_MODE_LOCAL) != 0) Raise(event, data);
      return 0;
    case MP_EVENT_DATA:
      Raise(event, data);
      return 0;
    default:
      return 0;
  }
}

void CLumora::EmptyBufferDone(void* buffer) {
  auto* b = static_cast<MediaBuffer*>(buffer);
  if (b == nullptr) return;
  // Large local packets came in a buffer of their own.
  if (b->capacity > BufferPool::kBufferSize && !m_pool->Owns(b)) {
    delete[] b->data;
    delete b;
    return;
  }
  m_pool->GiveBack(b);
}
