// ProtoParseLine of the Vennet table on arbitrary bytes.
#include "protocol/VennetProto.h"

namespace proto = VennetProto;
constexpr bool kNeedsComma = false;

#include "proto_parse_fuzz.inc"
