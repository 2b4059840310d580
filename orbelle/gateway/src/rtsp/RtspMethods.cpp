#include "RtspMethods.h"

#include <chrono>
#include <string>
#include <string_view>

#include "RtspConsole.h"
#include "RtspReplies.h"

namespace orbelle {
namespace {

bool Send(RtspConnection& connection, bool formatted, const RtspReply& reply) {
  // A reply that does not fit the reply buffer is not sent; the connection is closed instead.
  if (!formatted) return false;
  connection.QueueReply(reply.text, reply.length);
  return true;
}

int TimeoutSeconds(const RtspServerLimits& limits) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.sessionTimeout).count();
  return static_cast<int>(seconds > 0 ? seconds : 1);
}

// RTCP comes from the port after each RTP port the client named.
uint16_t RtcpPortAfter(int rtpPort) {
  return rtpPort > 0 && rtpPort < 65535 ? static_cast<uint16_t>(rtpPort + 1) : 0;
}

bool AnswerSetup(RtspServerHooks* hooks, const RtspServerLimits& limits, RtspConnection& connection) {
  RtspRequestState& request = connection.Request();
  // SET_PARAMETER shares SETUP's first two characters; carrying no transport, it ends here.
  if (!request.lastSetupHadTransport) return false;
  unsigned slot = static_cast<unsigned>(request.setupCount) % 2;
  ++request.setupCount;
  uint32_t ssrc = hooks->Ssrc(static_cast<int>(slot));
  RtspReply reply;
  const int timeout = TimeoutSeconds(limits);
  bool formatted =
      request.interleaved
          ? FormatInterleavedSetupReply(request.cseq, request.ports[slot], ssrc, timeout, &reply)
          : FormatUdpSetupReply(request.cseq, request.ports[slot], hooks->RtpPort(), ssrc, timeout, &reply);
  return Send(connection, formatted, reply);
}

bool AnswerPlay(RtspServerHooks* hooks, const std::shared_ptr<RtspConnection>& connection) {
  RtspRequestState& request = connection->Request();
  // A repeated PLAY must not list the client twice: only one entry would go at its end.
  if (!request.playing) {
    switch (hooks->AddClient(connection)) {
      case RtspServerHooks::PlayAnswer::kPlaying:
        break;
      case RtspServerHooks::PlayAnswer::kRefused:
        return false;
      case RtspServerHooks::PlayAnswer::kNoStream: {
        RtspReply reply;
        return Send(*connection, FormatNotFoundReply(request.cseq, &reply), reply);
      }
    }
    request.playing = true;
    if (!request.interleaved) connection->SetRtcpPorts(RtcpPortAfter(request.ports[0]), RtcpPortAfter(request.ports[1]));
  }
  if (request.interleaved) ConsolePrint("\t*** TCP\n");
  RtspReply reply;
  return Send(*connection, FormatOkReply(request.cseq, &reply), reply);
}

void AnswerTeardown(RtspServerHooks* hooks, const std::shared_ptr<RtspConnection>& connection) {
  RtspRequestState& request = connection->Request();
  ConsolePrint("TEARDOWN\n");
  if (request.playing) {
    hooks->RemoveClient(connection);
    request.playing = false;
  }
  RtspReply reply;
  Send(*connection, FormatOkReply(request.cseq, &reply), reply);
}

}  // namespace

bool AnswerRequest(RtspServerHooks* hooks, const RtspServerLimits& limits,
                   const std::shared_ptr<RtspConnection>& connection) {
  RtspRequestState& request = connection->Request();
  std::string_view method(request.method, 2);
  if (method == "OP") {
    RtspReply reply;
    return Send(*connection, FormatOptionsReply(request.cseq, &reply), reply);
  }
  if (method == "DE") {
    std::string sdp = hooks->DescribeSdp();
    ConsolePrint("%s", sdp.c_str());
    RtspReply reply;
    return Send(*connection, FormatDescribeReply(request.cseq, request.url, sdp, &reply), reply);
  }
  if (method == "SE") return AnswerSetup(hooks, limits, *connection);
  if (method == "PL") return AnswerPlay(hooks, connection);
  if (method == "TE") {
    AnswerTeardown(hooks, connection);
    return false;
  }
  return true;  // anything else is read and left unanswered
}

}  // namespace orbelle
