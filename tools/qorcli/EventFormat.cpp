/*
 * Turns events of the server link into text for output. One function maps the event kind to a
 * fixed name, the other reads the event's untyped data pointer in the layout that goes with the
 * kind. The pointer carries neither type nor size, so the event passed must be the one the data
 * arrived with. Nothing is kept between calls.
 */
#include "EventFormat.h"

#include <cstdint>
#include <cstring>

#include "protocol/VennetProto.h"

namespace qorcli {

std::string EventName(NET_ENG_EVENT event) {
  switch (event) {
    case NET_EVENT_CAMJOIN:
      return "CAMJOIN";
    case NET_EVENT_CAMEXIT:
      return "CAMEXIT";
    case NET_EVENT_SERVERLOST:
      return "SERVERLOST";
    case NET_EVENT_ALARM:
      return "ALARM";
    case NET_EVENT_MOTION:
      return "MOTION";
    case NET_EVENT_VIDEOSTART:
      return "VIDEOSTART";
    case NET_EVENT_DISKOK:
      return "DISKOK";
    case NET_EVENT_DISKFULL:
      return "DISKFULL";
    case NET_EVENT_STATIONREBOOT:
      return "STATIONREBOOT";
    case NET_EVENT_STATIONADD:
      return "STATIONADD";
    case NET_EVENT_STATIONDEL:
      return "STATIONDEL";
    case NET_EVENT_VIDEOPLANADD:
      return "VIDEOPLANADD";
    case NET_EVENT_VIDEOPLANDEL:
      return "VIDEOPLANDEL";
    case NET_EVENT_UARTDATA:
      return "UARTDATA";
  }
  // The switch has no default, so a kind without a case falls through to here: the number 99, if
  // unnamed, gives "EVENT_99".
  return "EVENT_" + std::to_string(static_cast<int>(event));
}

std::string EventDataText(NET_ENG_EVENT event, const void* data) {
  if (data == nullptr) return "";
  switch (event) {
    case NET_EVENT_ALARM:
    case NET_EVENT_MOTION:
    case NET_EVENT_VIDEOSTART: {
      int32_t value;
      // Copying the four bytes works even when data is not aligned for an int32_t.
      std::memcpy(&value, data, sizeof(value));
      return std::to_string(value);
    }
    case NET_EVENT_CAMJOIN:
    case NET_EVENT_CAMEXIT:
    case NET_EVENT_UARTDATA:
      // A parameter slot's text: bounded by the slot size even if the terminator were missing.
      return std::string(static_cast<const char*>(data),
                         strnlen(static_cast<const char*>(data), VennetProto::PROTO_PARA_LEN));
    case NET_EVENT_STATIONREBOOT:
    case NET_EVENT_STATIONADD:
    case NET_EVENT_STATIONDEL:
    case NET_EVENT_VIDEOPLANADD:
    case NET_EVENT_VIDEOPLANDEL: {
      const auto* buf = static_cast<const VennetProto::PROTO_BUF*>(data);
      std::string text;
      // Clamps the count to 0..PROTO_PARA_NUM, because it comes from the data and the loop below
      // indexes paras with it.
      const int n =
          buf->paraNum < 0
              ? 0
              : (buf->paraNum > VennetProto::PROTO_PARA_NUM ? VennetProto::PROTO_PARA_NUM : buf->paraNum);
      for (int i = 0; i < n; ++i) {
        // An empty parameter still gets its separator, so it shows as two spaces in a row.
        if (i > 0) text += ' ';
        text.append(buf->paras[i], strnlen(buf->paras[i], VennetProto::PROTO_PARA_LEN));
      }
      return text;
    }
    default:
      return "";  // no data, or a kind whose data is not known
  }
}

}  // namespace qorcli
