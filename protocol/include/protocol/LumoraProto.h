// The playback engine's copy of the protocol routines and its command table.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace LumoraProto {

// Value = position of the keyword in PROTO_CMD_STR; INVALID is never matched.
enum PROTO_CMD {
  USER,
  PASS,
  CHANNEL,
  PORT,
  START,
  PAUSE,
  QUIT,
  TSETID,
  TAUTH,
  TPORT,
  TADDSTR,
  TSTARTVIDT,
  TSTARTVIDS,
  TCAMC,
  TIOC,
  TALARM,
  TMOTIONDETECTION,
  TSETTVIDPARAM,
  TSETSVIDPARAM,
  TREBOOT,
  TSETSERVERIP,
  TQOSC,
  TQUIT,
  TUARTDAT,
  TTSYNCREQ,
  TTSYNCRES,
  TCONFIG,
  TREADCONFIG,
  TAUDDAT,
  THB,
  CHB,
  INVALID
};

inline constexpr int PROTO_CMD_NUM = 32;
inline constexpr int PROTO_RETCODE_NUM = 11;
inline constexpr int PROTO_PARA_NUM = 64;
// Longest line ProtoBuildLine writes, NUL included: the longest keyword (16), a
// space, ten digits, a comma, then a space and 63 characters per parameter, CR LF.
inline constexpr int PROTO_MAX_LINE = 16 + 1 + 10 + 1 + PROTO_PARA_NUM * (1 + 63) + 2 + 1;

#include "protocol/ProtoApi.inc"

}  // namespace LumoraProto
