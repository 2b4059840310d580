// What the server does for each request it has read.
#pragma once

#include <memory>

#include "orbelle/gateway/RtspServer.h"

namespace orbelle {

// Acts on the request just read into the connection's state and queues the reply, if any. false
// when the connection is to be closed (its reply, if any, already queued).
bool AnswerRequest(RtspServerHooks* hooks, const RtspServerLimits& limits,
                   const std::shared_ptr<RtspConnection>& connection);

}  // namespace orbelle
