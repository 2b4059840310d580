#include "delivery/MediaThread.h"

#include <poll.h>

#include "ProtoLines.h"

namespace qorsim {

namespace {
constexpr int kTickMs = 10;        // keep-alive time-outs are checked this often
constexpr int kBacklogRetryMs = 2;  // a link with bytes waiting is tried again this soon
}  // namespace

void RunMediaThread(StreamTable& streams, MediaLinks& links, int udpFd, const StopSignal& stop) {
  while (stop.running) {
    streams.ExpireSilent(NowMs());
    streams.JoinStopped();
    const int wait = links.FlushAll() ? kBacklogRetryMs : kTickMs;
    pollfd fds[2] = {{udpFd, POLLIN, 0}, {stop.fd, POLLIN, 0}};
    const int n = poll(fds, 2, wait);
    if (n > 0 && (fds[1].revents & POLLIN)) break;
    if (n > 0 && (fds[0].revents & POLLIN)) streams.ReadKeepAlives(udpFd);
  }
}

}  // namespace qorsim
