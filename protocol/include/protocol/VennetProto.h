// The server link's protocol vocabulary: the full command table.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace VennetProto {

// Value = position of the keyword in PROTO_CMD_STR; INVALID is never matched.
enum PROTO_CMD {
  USER,
  PASS,
  CHANNEL,
  PORT,
  START,
  PAUSE,
  QUIT,
  SEVERNAME,
  GETCG,
  GETCAMERINCG,
  RECVPORT,
  ACDPORT,
  ACTPORT,
  TERMREFRESH,
  ALARM,
  MOTIONDETECTION,
  TALARM,
  TMOTIONDETECTION,
  TCONFIG,
  TREADCONFIG,
  TSETID,
  TAUTH,
  TPORT,
  TADDSTR,
  TSTARTVIDT,
  TSTARTVIDS,
  TCAMC,
  TIOC,
  TSETTVIDPARAM,
  TSETSVIDPARAM,
  TREBOOT,
  TSETSERVERIP,
  TQOSC,
  TQUIT,
  TUARTDAT,
  TTSYNCREQ,
  TTSYNCRES,
  GETLOGINUSERLIST,
  GETRESOURCELIST,
  GETUSERLIST,
  GETUSERRESLIST,
  ADDUSER,
  DELUSER,
  MODUSER,
  KILLUSER,
  DISKFULL,
  THB,
  CHB,
  GETSERVERPROPINFO,
  MODSERVERPROPINFO,
  GETLOGICGROUPLIST,
  GETRESINGROUP,
  ADDLOGICGROUP,
  DELLOGICGROUP,
  MODLOGICGROUP,
  ADDRESOURCE,
  DELRESOURCE,
  MODRESOURCE,
  GETUSERRIGHT,
  TAUDDAT,
  GETALLVP,
  GETVIDEOPLAN,
  ADDVIDEOPLAN,
  DELVIDEOPLAN,
  MODVIDEOPLAN,
  GETALLSTATION,
  GETSTATIONPROP,
  MODSTATIONPROP,
  SENDSELFINFO,
  ADDSTATION,
  DELSTATION,
  REBOOTSERVER,
  REBOOTSTATION,
  ADDUSERGROUP,
  DELUSERGROUP,
  GETCHANNELINFO,
  TRANSFEROVER,
  SENDCLIENTINFO,
  SCONFIG,
  SREADCONFIG,
  GETLGRES,
  QuerySysInfo,
  INVALID
};

inline constexpr int PROTO_CMD_NUM = 83;
inline constexpr int PROTO_RETCODE_NUM = 12;
inline constexpr int PROTO_PARA_NUM = 32;
// Longest line ProtoBuildLine writes, NUL included: the longest keyword (17), a
// space, ten digits, a comma, then a space and 63 characters per parameter, CR LF.
inline constexpr int PROTO_MAX_LINE = 17 + 1 + 10 + 1 + PROTO_PARA_NUM * (1 + 63) + 2 + 1;

#include "protocol/ProtoApi.inc"

}  // namespace VennetProto
