// Arbitrary bytes from a server's control link: line reading, notices and replies, with a
// registry of a few cameras so the notices reach real code and events reach a handler.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CameraResource/CameraPool.h"
#include "ServerEngine.h"
#include "vennet/Vennet.h"

namespace {

std::atomic<uint32_t> gSink{0};

// Reads everything an event's data points to, so a bad pointer shows.
void Handler(int32_t id, NET_ENG_EVENT event, void* data) {
  gSink += uint32_t(id) + uint32_t(event);
  if (data == nullptr) return;
  switch (event) {
    case NET_EVENT_ALARM:
    case NET_EVENT_MOTION:
    case NET_EVENT_VIDEOSTART:
      gSink += *static_cast<const uint32_t*>(data);
      break;
    case NET_EVENT_CAMJOIN:
    case NET_EVENT_CAMEXIT:
    case NET_EVENT_UARTDATA:
      gSink += uint32_t(std::strlen(static_cast<const char*>(data)));
      break;
    default: {
      const auto* buf = static_cast<const VennetProto::PROTO_BUF*>(data);
      gSink += uint32_t(buf->paraNum);
      for (int i = 0; i < buf->paraNum && i < VennetProto::PROTO_PARA_NUM; ++i)
        gSink += uint32_t(std::strlen(buf->paras[i]));
      break;
    }
  }
}

void Ack(int32_t id, uint8_t* text, int32_t length) {
  gSink += uint32_t(id);
  for (int32_t i = 0; i < length; ++i) gSink += text[i];
}

void Data(void* protoBuf) {
  gSink += uint32_t(static_cast<VennetProto::PROTO_BUF*>(protoBuf)->paraNum);
}

ServerEngine* Engine() {
  static ServerEngine* engine = [] {
    VennetTimings t;
    t.startupSettleMsec = 0;
    t.heartbeatMsec = int64_t(1) << 40;  // the task thread never touches the session
    Vennet::SetTimingsForTest(t);
    Vennet* facade = Vennet::GetInstance();
    facade->SetQorEventHandlerFunc(&Handler);
    facade->SetQorAckCallbackFunc(&Ack);
    facade->SetQorDataCallbackFunc(&Data);
    auto* e = new ServerEngine(facade, 10000, "127.0.0.1", 1, "user", "password");
    e->IncrRefCount();  // a session ended by some input must stay for the next one
    auto* group = new CameraGroup(1, 10000, "g", "", 0);
    e->AddGroup(group);
    for (int32_t id : {10, 0x0100000B, 65535}) {
      auto* camera = new Camera(id, 1, "10.0.0.1", 0, "cam", "", 0);
      group->AddCamera(camera);
      facade->GetCameraPool()->Add(camera);
    }
    return e;
  }();
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  ServerEngine* engine = Engine();
  engine->bIsActive = 1;
  engine->FeedForTest(reinterpret_cast<const char*>(data), uint32_t(size));
  // Ends a partial line so the next input starts with an empty buffer.
  engine->FeedForTest("\r\n", 2);
  return 0;
}
