// Camera commands and serial data sent through the server link.
#include <cstdio>
#include <cstring>
#include <string>

#include "log/PlayerLog.h"
#include "lumora/CameraMngr.h"
#include "manager/UartPieces.h"
#include "protocol/LumoraProto.h"
#include "vennet/Vennet.h"

namespace {

constexpr int kMaxUartBytes = 2000;
constexpr int kNoPosition = -9999;

}  // namespace

int CCameraMngr::SendControlCmd(int channelWord, const char* commandLine) {
  if (commandLine == nullptr || commandLine[0] == '\0') return -1;
  // The line ends in CR LF; the log shows it without them.
  const int length = static_cast<int>(std::strlen(commandLine));
  const int shown = length >= 2 ? length - 2 : 0;
  PlayerLogWrite(1, "Send Control Command camera channel = %d, Cmd = %.*s", channelWord, shown, commandLine);
  return Vennet::GetInstance()->QorSendCommand(channelWord, commandLine) == 0 ? 0 : -1;
}

int CCameraMngr::SendUARTData(int channelWord, const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return -1;
  std::string text;
  {
    char buffer[2 * kMaxUartBytes];
    const int n = LumoraProto::ProtoEscape(bytes, length, buffer, kMaxUartBytes);
    text.assign(buffer, static_cast<size_t>(n));
  }

  std::vector<std::string> pieces;
  // A cut line would reach the camera as other data than the caller gave.
  if (!uart::CutEscaped(text, LumoraProto::PROTO_PARA_NUM - 1, &pieces)) {
    PlayerLogWrite(4, "Send UART data too long, camera channel = %d, Len = %d", channelWord, length);
    return -1;
  }

  LumoraProto::PROTO_BUF buf{};
  buf.type = 0;
  buf.cmd = LumoraProto::TUARTDAT;
  buf.seqNum = LumoraProto::NextSeqNum();
  std::snprintf(buf.paras[0], sizeof(buf.paras[0]), "%d", channelWord);
  buf.paraNum = 1 + static_cast<int>(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i)
    std::snprintf(buf.paras[i + 1], sizeof(buf.paras[i + 1]), "%s", pieces[i].c_str());

  char line[LumoraProto::PROTO_MAX_LINE];
  if (LumoraProto::ProtoBuildLine(line, &buf) < 0) return -1;
  return Vennet::GetInstance()->QorSendCommand(channelWord, line) == 0 ? 0 : -1;
}

int CCameraMngr::GetGPSInfo(int /*channelWord*/, int* longitude, int* latitude) {
  // No position source.
  if (longitude != nullptr) *longitude = kNoPosition;
  if (latitude != nullptr) *latitude = kNoPosition;
  return -1;
}
