// ProtoParseLine of the Tessik table on arbitrary bytes.
#include "protocol/TessikProto.h"

namespace proto = TessikProto;
constexpr bool kNeedsComma = true;

#include "proto_parse_fuzz.inc"
