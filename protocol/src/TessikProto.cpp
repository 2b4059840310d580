/*
 * Supplies the data for one command table: keywords, reply codes, reply messages and the parsing
 * dialect. The shared ProtoInstance.inc comes last and inside the namespace, so that its text can
 * use these constants under their common names.
 */
#include "protocol/TessikProto.h"

#include "ProtoCore.h"

namespace TessikProto {

// Position is the command's number, so the order must follow PROTO_CMD, and "INVALID" stays last.
constexpr const char* const PROTO_CMD_STR[PROTO_CMD_NUM] = {
    "USER",          "PASS",    "CHANNEL",      "PORT",       "START",      "PAUSE", "QUIT", "TSETID",
    "TAUTH",         "TPORT",   "TADDSTR",      "TSTARTVIDT", "TSTARTVIDS", "TCAMC", "TIOC", "TSETTVIDPARAM",
    "TSETSVIDPARAM", "TREBOOT", "TSETSERVERIP", "TQOSC",      "TQUIT",      "THB",   "CHB",  "INVALID",
};

// Each code shares its index with its message below: index 8 pairs "421" with "Channel not found".
constexpr const char* const PROTO_RETCODE_STR[PROTO_RETCODE_NUM] = {
    "200", "500", "501", "502", "503", "530", "331", "230", "421", "422", "431",
};

constexpr const char* const PROTO_RETCODE_MSG[PROTO_RETCODE_NUM] = {
    "Command OK",
    "Syntax error(unrecognized command)",
    "Syntax error(invalid arguments)",
    "Unimplemeted",
    "Command Execute Error",
    "Permission denied",
    "Id is OK, authentication required",
    "Id Authentication ok",
    "Channel not found",
    "User Id not found",
    "Authentication failed",
};

constexpr QorProto::Dialect kDialect = QorProto::Dialect::Short;

#include "ProtoInstance.inc"

}  // namespace TessikProto
