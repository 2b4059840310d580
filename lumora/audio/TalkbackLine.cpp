/*
 * Turns encoded frames into the text of a talkback request. A frame is first escaped to a string
 * of bounded length, then a batch of such strings joins the session and a sequence number in one
 * protocol line. A batch that does not fit gives an empty string, not a shortened line.
 */
#include "audio/TalkbackLine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "protocol/LumoraProto.h"

namespace talkback {

std::string EscapeArgument(const uint8_t* frame, size_t length) {
  std::string out;
  char escaped[2];
  // One byte may take two characters, so the loop goes on at 61 characters, which can end at 63,
  // and stops at 62.
  for (size_t i = 0; i < length && kArgumentAllowance - static_cast<int>(out.size()) >= 2; ++i) {
    const int n = LumoraProto::ProtoEscape(reinterpret_cast<const char*>(frame + i), 1, escaped, 1);
    out.append(escaped, static_cast<size_t>(n));
  }
  return out;
}

int NextSequence() {
  static std::once_flag seeded;
  static std::atomic<unsigned> next{0};
  std::call_once(seeded, [] {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    next = static_cast<unsigned>(std::rand());
  });
  // The counter itself runs on unmasked; only the result wraps, so 65535 is followed by 0.
  return static_cast<int>(next.fetch_add(1) & 0xFFFFu);
}

std::string RequestLine(int sequence, int session, const std::vector<std::string>& frames) {
  if (frames.size() + 1 > static_cast<size_t>(LumoraProto::PROTO_PARA_NUM)) return {};
  LumoraProto::PROTO_BUF buf{};
  buf.type = 0;
  buf.cmd = LumoraProto::TAUDDAT;
  buf.seqNum = sequence;
  std::snprintf(buf.paras[0], sizeof(buf.paras[0]), "%d", session);
  for (size_t i = 0; i < frames.size(); ++i) {
    // snprintf would cut a longer frame without failing, so the whole batch is refused instead.
    if (frames[i].size() >= sizeof(buf.paras[0])) return {};
    std::snprintf(buf.paras[i + 1], sizeof(buf.paras[0]), "%s", frames[i].c_str());
  }
  buf.paraNum = static_cast<int>(frames.size()) + 1;
  char line[LumoraProto::PROTO_MAX_LINE];
  const int n = LumoraProto::ProtoBuildLine(line, &buf);
  return n < 0 ? std::string() : std::string(line, static_cast<size_t>(n));
}

}  // namespace talkback
