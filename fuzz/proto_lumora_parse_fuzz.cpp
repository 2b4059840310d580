// ProtoParseLine of the Lumora table on arbitrary bytes.
#include "protocol/LumoraProto.h"

namespace proto = LumoraProto;
constexpr bool kNeedsComma = true;

#include "proto_parse_fuzz.inc"
